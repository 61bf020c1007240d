#include "update_sequence.h"

#include <cstdio>
#include <functional>

#include "http/url_mask.h"
#include "logger/logger.h"
#include "steps.h"
#include "text/quote.h"

namespace updater {

std::vector<std::string> MaskArguments(const std::vector<std::string>& args) {
  std::vector<std::string> masked;
  masked.reserve(args.size());
  for (const std::string& arg : args) {
    const size_t equals = arg.find('=');
    if (arg.starts_with('-') && equals != std::string::npos) {
      masked.push_back(arg.substr(0, equals + 1) + http::MaskURLPassword(arg.substr(equals + 1)));
    } else {
      masked.push_back(http::MaskURLPassword(arg));
    }
  }
  return masked;
}

int RunUpdateSequence(const std::vector<std::string>& args, const Settings& settings) {
  if (settings.download_url.empty() || settings.checksum.empty() || settings.app_path.empty() ||
      settings.pid == 0) {
    logger::LogFatal(
        "Usage: updater-helper --download-url=<url> --checksum=<sha256> --app-path=<path> "
        "--pid=<pid>");
  }

  logger::LogInfo("Starting updater helper");
  logger::LogInfo("Raw arguments: {}", text::ListText(MaskArguments(args)));
  logger::LogInfo("Download URL: {}", http::MaskURLPassword(settings.download_url));
  logger::LogInfo("App path: {}", settings.app_path);
  logger::LogInfo("App path length: {} characters", settings.app_path.size());
  logger::LogInfo("Waiting for PID: {}", settings.pid);

  // Run only after a completed update, last registered first; a fatal step
  // leaves the image and the volume in place for a look at what went wrong.
  std::vector<std::function<void()>> cleanups;

  if (errors::Status waited = waitForProcessExit(settings.pid); !waited.ok()) {
    logger::LogFatal("Error waiting for process: {}", waited.error().message());
  }

  errors::Result<std::string> dmg = downloadDMG(settings.download_url, settings.checksum);
  if (!dmg.ok()) logger::LogFatal("Error downloading DMG: {}", dmg.error().message());
  const std::string dmg_path = dmg.value();
  // std::remove removes a file or an empty directory; its result is of no use here.
  cleanups.push_back([dmg_path] { (void)std::remove(dmg_path.c_str()); });

  errors::Result<std::string> mounted = mountDMG(dmg_path);
  if (!mounted.ok()) logger::LogFatal("Error mounting DMG: {}", mounted.error().message());
  const std::string mount_point = mounted.value();
  cleanups.push_back([mount_point] { (void)unmountDMG(mount_point); });

  errors::Result<std::string> new_app = findAppInDMG(mount_point);
  if (!new_app.ok()) logger::LogFatal("Error finding .app in DMG: {}", new_app.error().message());

  if (errors::Status replaced = replaceApp(new_app.value(), settings.app_path); !replaced.ok()) {
    logger::LogFatal("Error replacing app: {}", replaced.error().message());
  }

  if (errors::Status unmounted = unmountDMG(mount_point); !unmounted.ok()) {
    logger::LogInfo("Warning: failed to unmount DMG: {}", unmounted.error().message());
  }

  if (errors::Status restarted = restartApp(settings.app_path); !restarted.ok()) {
    logger::LogFatal("Error restarting app: {}", restarted.error().message());
  }

  logger::LogInfo("Update completed successfully");

  for (auto cleanup = cleanups.rbegin(); cleanup != cleanups.rend(); ++cleanup) (*cleanup)();
  return 0;
}

}  // namespace updater
