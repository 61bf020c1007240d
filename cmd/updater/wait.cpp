#include "wait.h"

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <limits>
#include <string>
#include <thread>

#include "logger/logger.h"
#include "steps.h"

namespace updater {
namespace {

constexpr int kProbes = 30;
constexpr std::chrono::nanoseconds kProbeInterval{1'000'000'000};

// True while the null signal reaches `pid`. Any failure counts as gone, the
// reason included: another user's process cannot be signalled either.
bool ProcessAlive(std::int64_t pid) {
  // -1 would ask about every process the updater may signal. An ID that does
  // not fit a process ID names no process; cut down to fit, it could name
  // another one (4294967295 would become -1).
  if (pid == -1 || pid < std::numeric_limits<pid_t>::min() ||
      pid > std::numeric_limits<pid_t>::max()) {
    return false;
  }
  // Other negative IDs go through as they are and name a process group.
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

}  // namespace

errors::Status WaitForProcessExitWith(std::int64_t pid, const Sleeper& sleep) {
  logger::LogInfo("Waiting for process {} to exit...", pid);
  for (int probe = 0; probe < kProbes; ++probe) {
    if (!ProcessAlive(pid)) {
      logger::LogInfo("Process {} has exited", pid);
      return errors::Ok();
    }
    sleep(kProbeInterval);
  }
  return errors::Error("timeout waiting for process " + std::to_string(pid) + " to exit");
}

errors::Status waitForProcessExit(std::int64_t pid) {
  return WaitForProcessExitWith(pid, [](std::chrono::nanoseconds pause) {
    std::this_thread::sleep_for(pause);  // resumes after signals
  });
}

}  // namespace updater
