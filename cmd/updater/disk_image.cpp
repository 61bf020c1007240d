// Attaching the downloaded image, finding the new bundle on it, detaching it,
// with the disk-image tool the caller names.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fs/path.h"
#include "fs/read_dir.h"
#include "logger/logger.h"
#include "process/process.h"
#include "steps.h"
#include "text/duration.h"

namespace updater {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a pause between two tries looks whether a stop was asked for; a
// stop request itself cuts the wait short at once.
constexpr milliseconds kStopPoll(50);

errors::Status Stopped(const fs::StopCheck& stop) {
  return stop ? stop() : errors::Ok();
}

bool WorthRetry(const DiskImageTool& tool, std::string_view output, const errors::Error& error) {
  return tool.worth_retry && tool.worth_retry(output, error);
}

// The error of a failed run, of kind busy when the tool tells from what the
// run printed that the failure may pass.
errors::Error RunError(const DiskImageTool& tool, std::string_view output,
                       const errors::Error& error) {
  if (WorthRetry(tool, output, error)) return errors::Error(error.message(), errors::Kind::kBusy);
  return error;
}

// Waits `pause`, or less when `stop` says stop.
errors::Status PauseUnlessStopped(milliseconds pause, const fs::StopCheck& stop) {
  const Clock::time_point end = Clock::now() + pause;
  for (;;) {
    if (errors::Status stopped = Stopped(stop); !stopped.ok()) return stopped;
    const milliseconds left = std::chrono::ceil<milliseconds>(end - Clock::now());
    if (left <= milliseconds(0)) return errors::Ok();
    (void)::poll(nullptr, 0, static_cast<int>(std::min(left, kStopPoll).count()));
  }
}

// Runs the tool with `args` for `verb` ("attach", "detach") within `limit`,
// tried again after each of the tool's pauses while it fails busy and the
// limit leaves room for the pause; ended when `stop` says stop, with that
// error. The output is the last run's.
process::RunOutput RunTool(const DiskImageTool& tool, std::string_view verb,
                           const std::vector<std::string>& args, milliseconds limit,
                           const fs::StopCheck& stop) {
  const Clock::time_point deadline = Clock::now() + limit;
  const std::size_t tries = tool.busy_pauses.size() + 1;
  for (std::size_t attempt = 1;; ++attempt) {
    if (errors::Status stopped = Stopped(stop); !stopped.ok())
      return {.output = "", .status = stopped};
    const milliseconds left =
        attempt == 1 ? limit : std::chrono::ceil<milliseconds>(deadline - Clock::now());
    process::RunOutput run = process::RunCombinedOutput(tool.name, args, left, stop);
    if (run.status.ok()) return run;
    const errors::Error error = run.status.error();
    if (error.kind() == errors::Kind::kTimedOut && attempt > 1) {
      // The limit is the step's, whatever was left of it for the last try.
      run.status = errors::Error("timed out after " + text::DurationText(limit), error.kind());
    }
    if (attempt == tries || !WorthRetry(tool, run.output, error)) return run;
    const milliseconds pause = tool.busy_pauses[attempt - 1];
    if (Clock::now() + pause >= deadline) return run;
    logger::LogInfo("{} busy, retrying {} in {} (attempt {} of {})", tool.name, verb,
                    text::DurationText(pause), attempt + 1, tries);
    if (errors::Status stopped = PauseUnlessStopped(pause, stop); !stopped.ok()) {
      return {.output = "", .status = stopped};
    }
  }
}

bool IsStop(const errors::Status& status) {
  return status.error().kind() == errors::Kind::kStopped;
}

}  // namespace

errors::Result<std::string> mountDMG(const std::string& dmg_path, const DiskImageTool& tool,
                                     const fs::StopCheck& stop) {
  logger::LogInfo("Mounting DMG: {}", dmg_path);
  process::RunOutput run =
      RunTool(tool, "attach", tool.attach_args(dmg_path), tool.limits.attach, stop);
  if (!run.status.ok()) {
    // Asked for, not a fault of the tool's: its output says nothing of it.
    if (IsStop(run.status)) return run.status.error();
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

errors::Status unmountDMG(const std::string& mount_point, const DiskImageTool& tool,
                          const fs::StopCheck& stop) {
  logger::LogInfo("Unmounting: {}", mount_point);
  // The output is read only to tell a busy volume; the step's texts never
  // show it.
  process::RunOutput run =
      RunTool(tool, "detach", tool.detach_args(mount_point), tool.limits.detach, stop);
  if (!run.status.ok()) {
    if (IsStop(run.status)) return run.status;
    return errors::Error::Wrap("failed to unmount", RunError(tool, run.output, run.status.error()));
  }
  return errors::Ok();
}

}  // namespace updater
