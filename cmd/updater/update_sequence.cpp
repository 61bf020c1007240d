#include "update_sequence.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "http/url_mask.h"
#include "logger/logger.h"
#include "steps.h"
#include "sys/signals.h"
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

namespace {

// The record that `format` makes of `text`. `format` takes its source location
// where the call stands, so each call below names its own line as the record's
// caller.
FatalRecord Fatal(logger::FormatAt<const std::string&> format, std::string text) {
  return {format, std::move(text)};
}

}  // namespace

std::optional<FatalRecord> RunUpdateSequence(const std::vector<std::string>& args,
                                             const Settings& settings, const Steps& steps) {
  // The usage message holds no placeholder of its own and is written unchanged.
  if (!HasRequiredFlags(settings)) return Fatal("{}", std::string(kUsageMessage));

  logger::LogInfo("Starting updater helper");
  logger::LogInfo("Raw arguments: {}", text::ListText(MaskArguments(args)));
  logger::LogInfo("Download URL: {}", http::MaskURLPassword(settings.download_url));
  logger::LogInfo("App path: {}", settings.app_path);
  logger::LogInfo("App path length: {} characters", settings.app_path.size());
  logger::LogInfo("Waiting for PID: {}", settings.pid);

  // Run only after a completed update, last registered first; a fatal step
  // leaves the image and the volume in place for a look at what went wrong.
  std::vector<std::function<void()>> cleanups;

  if (errors::Status waited = steps.wait(settings.pid); !waited.ok()) {
    return Fatal("Error waiting for process: {}", waited.error().message());
  }

  // From here on a stop request (a closed terminal, Ctrl-C, logging out) is
  // only noted: the step under way ends what it runs, and the run ends with
  // that step's record instead of without a word. Every way out of the run
  // acts on a noted request itself; one that came once the app was
  // relaunched leaves the completed update as it is.
  sys::StopRequests stops;
  stops.Forget();

  errors::Result<std::string> dmg = steps.download(settings.download_url, settings.checksum);
  if (!dmg.ok()) return Fatal("Error downloading DMG: {}", dmg.error().message());
  const std::string dmg_path = dmg.value();
  // std::remove removes a file or an empty directory; its result is of no use here.
  const auto remove_image = [dmg_path] { (void)std::remove(dmg_path.c_str()); };
  cleanups.push_back(remove_image);

  // A run that a stop ends takes the downloaded image with it: true for a
  // step's error that a stop made, after removing the image.
  const auto stopped_by = [&remove_image](const errors::Error& error) {
    if (error.kind() != errors::Kind::kStopped) return false;
    remove_image();
    return true;
  };
  // The stop asked for before a step that does not ask itself, after
  // removing the image.
  const auto stop_before_step = [&]() -> std::optional<errors::Error> {
    errors::Status asked = steps.stop ? steps.stop() : errors::Ok();
    if (asked.ok()) return std::nullopt;
    remove_image();
    return asked.error();
  };
  // Once the app is replaced, a stop leaves it so.
  const auto not_relaunched = [](const errors::Error& stop) {
    return "app replaced but not relaunched: " + stop.message();
  };

  errors::Result<std::string> mounted = steps.mount(dmg_path);
  if (!mounted.ok()) {
    (void)stopped_by(mounted.error());
    return Fatal("Error mounting DMG: {}", mounted.error().message());
  }
  const std::string mount_point = mounted.value();
  cleanups.push_back([&steps, mount_point] { (void)steps.unmount(mount_point); });

  if (auto stop = stop_before_step()) {
    return Fatal("Error finding .app in DMG: {}", stop->message());
  }
  errors::Result<std::string> new_app = steps.find(mount_point);
  if (!new_app.ok()) return Fatal("Error finding .app in DMG: {}", new_app.error().message());

  if (errors::Status verified = steps.verify(new_app.value(), settings.app_path); !verified.ok()) {
    return Fatal("Error verifying new app: {}", verified.error().message());
  }

  if (auto stop = stop_before_step()) return Fatal("Error replacing app: {}", stop->message());
  if (errors::Status replaced = steps.replace(new_app.value(), settings.app_path); !replaced.ok()) {
    (void)stopped_by(replaced.error());
    return Fatal("Error replacing app: {}", replaced.error().message());
  }

  if (errors::Status unmounted = steps.unmount(mount_point); !unmounted.ok()) {
    if (stopped_by(unmounted.error())) {
      return Fatal("Error restarting app: {}", not_relaunched(unmounted.error()));
    }
    logger::LogInfo("Warning: failed to unmount DMG: {}", unmounted.error().message());
  }

  if (auto stop = stop_before_step()) {
    return Fatal("Error restarting app: {}", not_relaunched(*stop));
  }
  if (errors::Status restarted = steps.restart(settings.app_path); !restarted.ok()) {
    return Fatal("Error restarting app: {}", restarted.error().message());
  }

  logger::LogInfo("Update completed successfully");

  for (auto cleanup = cleanups.rbegin(); cleanup != cleanups.rend(); ++cleanup) (*cleanup)();
  return std::nullopt;
}

// No flag tunes a step yet: the program's defaults as they are.
StepsConfig StepsConfigFrom(const Settings&) {
  return StepsConfig{};
}

Steps RealSteps(const StepsConfig& config) {
  // One copy, shared by the steps however often the value is copied.
  const auto shared = std::make_shared<const StepsConfig>(config);
  return {
      .wait = [shared](std::int64_t pid) { return waitForProcessExit(pid, shared->wait); },
      .download = [shared](
                      const std::string& url,
                      const std::string& checksum) { return downloadDMG(url, checksum, *shared); },
      .mount =
          [shared](const std::string& dmg_path) {
            return mountDMG(dmg_path, shared->disk_image, shared->stop);
          },
      .find = findAppInDMG,
      .verify =
          [shared](const std::string& new_app_path, const std::string& app_path) {
            return verifyNewApp(new_app_path, app_path, shared->code_signing);
          },
      .replace =
          [shared](const std::string& new_app_path, const std::string& app_path) {
            return replaceApp(new_app_path, app_path, shared->stop);
          },
      .unmount =
          [shared](const std::string& mount_point) {
            return unmountDMG(mount_point, shared->disk_image, shared->stop);
          },
      .restart = restartApp,
      .stop = shared->stop,
  };
}

}  // namespace updater
