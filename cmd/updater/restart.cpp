#include <string>
#include <string_view>

#include "logger/logger.h"
#include "process/process.h"
#include "steps.h"

namespace updater {
namespace {

// Byte for byte: "X.APP" or "X.app/" is not a bundle path and is started as a
// program itself.
bool IsBundlePath(std::string_view path) {
  return path.ends_with(".app");
}

}  // namespace

errors::Status restartApp(const std::string& app_path) {
  logger::LogInfo("Restarting app: {}", app_path);
  if (IsBundlePath(app_path)) {
    if (auto st = process::StartProgram("open", {app_path}); !st.ok()) {
      return errors::Error::Wrap("failed to restart app", st.error());
    }
  } else {
    if (auto st = process::StartProgram(app_path, {}); !st.ok()) {
      return errors::Error::Wrap("failed to restart binary", st.error());
    }
  }
  logger::LogInfo("App restarted");
  return errors::Ok();
}

}  // namespace updater
