// Attaching the downloaded image, finding the new bundle on it, detaching it.
#include <optional>
#include <string>
#include <vector>

#include "attach_output.h"
#include "fs/path.h"
#include "fs/read_dir.h"
#include "logger/logger.h"
#include "process/process.h"
#include "steps.h"

namespace updater {
namespace {

constexpr const char* kDiskImageTool = "hdiutil";

}  // namespace

errors::Result<std::string> mountDMG(const std::string& dmg_path) {
  return mountDMG(dmg_path, kToolTimeLimits);
}

// The attach's limit is generous: it may check the whole image first, which
// takes as long as the disk needs, and a run cut short could leave a volume
// attached that nothing knows about.
errors::Result<std::string> mountDMG(const std::string& dmg_path, const ToolTimeLimits& limits) {
  logger::LogInfo("Mounting DMG: {}", dmg_path);
  process::RunOutput run = process::RunCombinedOutput(
      kDiskImageTool, {"attach", dmg_path, "-nobrowse", "-readonly"}, limits.attach);
  if (!run.status.ok()) {
    const errors::Error& cause = run.status.error();
    return errors::Error::WithCause(
        "failed to mount DMG: " + cause.message() + "\nOutput: " + run.output, cause);
  }
  logger::LogInfo("hdiutil output:\n{}", run.output);

  std::optional<std::string> mount_point = MountPointFromAttachOutput(run.output);
  if (!mount_point) {
    return errors::Error("failed to find mount point in hdiutil output:\n" + run.output);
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

errors::Status unmountDMG(const std::string& mount_point) {
  return unmountDMG(mount_point, kToolTimeLimits);
}

errors::Status unmountDMG(const std::string& mount_point, const ToolTimeLimits& limits) {
  logger::LogInfo("Unmounting: {}", mount_point);
  errors::Status run =
      process::RunQuiet(kDiskImageTool, {"detach", mount_point, "-force"}, limits.detach);
  if (!run.ok()) return errors::Error::Wrap("failed to unmount", run.error());
  return errors::Ok();
}

}  // namespace updater
