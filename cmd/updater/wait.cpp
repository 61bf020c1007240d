#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <limits>
#include <string>

#include "logger/logger.h"
#include "steps.h"

namespace updater {
namespace {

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

errors::Status waitForProcessExit(std::int64_t pid, const WaitConfig& wait) {
  logger::LogInfo("Waiting for process {} to exit...", pid);
  for (int probe = 0; probe < wait.probes; ++probe) {
    if (!ProcessAlive(pid)) {
      logger::LogInfo("Process {} has exited", pid);
      return errors::Ok();
    }
    wait.sleep(wait.interval);
  }
  return errors::Error("timeout waiting for process " + std::to_string(pid) + " to exit");
}

}  // namespace updater
