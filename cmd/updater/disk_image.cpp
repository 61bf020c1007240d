// Attaching the downloaded image, finding the new bundle on it, detaching it,
// with the disk-image tool the caller names.
#include <optional>
#include <string>
#include <vector>

#include "fs/path.h"
#include "fs/read_dir.h"
#include "logger/logger.h"
#include "process/process.h"
#include "steps.h"

namespace updater {
namespace {

// The error of a failed run, of kind busy when the tool tells from what the
// run printed that the failure may pass.
errors::Error RunError(const DiskImageTool& tool, std::string_view output,
                       const errors::Error& error) {
  if (tool.worth_retry && tool.worth_retry(output, error)) {
    return errors::Error(error.message(), errors::Kind::kBusy);
  }
  return error;
}

}  // namespace

errors::Result<std::string> mountDMG(const std::string& dmg_path, const DiskImageTool& tool) {
  logger::LogInfo("Mounting DMG: {}", dmg_path);
  process::RunOutput run =
      process::RunCombinedOutput(tool.name, tool.attach_args(dmg_path), tool.limits.attach);
  if (!run.status.ok()) {
    const errors::Error cause = RunError(tool, run.output, run.status.error());
    return errors::Error::WithCause(
        "failed to mount DMG: " + cause.message() + "\nOutput: " + run.output, cause);
  }
  logger::LogInfo("{} output:\n{}", tool.name, run.output);

  std::optional<std::string> mount_point = tool.mount_point(run.output);
  if (!mount_point) {
    return errors::Error("failed to find mount point in " + tool.name + " output:\n" + run.output);
  }
  logger::LogInfo("Mounted at: {}", *mount_point);
  return *std::move(mount_point);
}

errors::Result<std::string> findAppInDMG(const std::string& mount_point) {
  errors::Result<std::vector<std::string>> names = fs::ReadDirSorted(mount_point);
  if (!names.ok()) return errors::Error::Wrap("failed to read mount directory", names.error());

  for (const std::string& name : names.value()) {
    // Case-sensitive, and the entry's kind is not looked at: a bundle can be
    // shipped as a directory, a file or a link alike.
    if (name.ends_with(".app")) {
      std::string app_path = fs::JoinPath({mount_point, name});
      logger::LogInfo("Found .app: {}", app_path);
      return app_path;
    }
  }
  return errors::Error("no .app bundle found in DMG");
}

errors::Status unmountDMG(const std::string& mount_point, const DiskImageTool& tool) {
  logger::LogInfo("Unmounting: {}", mount_point);
  errors::Status run =
      process::RunQuiet(tool.name, tool.detach_args(mount_point), tool.limits.detach);
  if (!run.ok()) return errors::Error::Wrap("failed to unmount", RunError(tool, "", run.error()));
  return errors::Ok();
}

}  // namespace updater
