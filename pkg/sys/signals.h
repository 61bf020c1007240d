// How the process handles signals: broken pipes ignored, stop requests
// (SIGHUP, SIGINT, SIGTERM) held back while work that must finish goes on,
// and the default handling of every signal for the programs it starts.
#pragma once

#include <spawn.h>

#include "errors/errors.h"

namespace sys {

// Makes a write to a pipe without a reader fail with EPIPE instead of ending
// the process, so the failure is reported like any other failed write.
void IgnoreBrokenPipes();

// While an instance lives, SIGHUP, SIGINT and SIGTERM only note that a stop
// was asked for; a signal that the process ignores stays ignored. Work that
// may take long asks StopCheck at each step and winds down. The instance
// gives the signals their former handling back when it goes, and a request
// noted meanwhile then takes its usual effect, unless Forget was called.
class StopRequests {
 public:
  StopRequests();
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  // The caller acts on a noted request itself (a failed step ends the run
  // with its own record), so it is not raised again.
  void Forget() { forget_ = true; }

 private:
  bool forget_ = false;
};

// Success, or "stopped by SIGTERM" (SIGHUP, SIGINT) when that stop was asked
// for while a StopRequests lives.
errors::Status StopCheck();

// Sets `attr` so that a program started with it begins with no blocked
// signals and every signal at its default handling, whatever this process
// changed (broken pipes ignored, stop requests noted), and adds the spawn
// flags that this takes to `flags`, which the caller then sets. Returns 0 or
// the error number of the failed call.
int DefaultSignalsForChild(posix_spawnattr_t* attr, short& flags);

}  // namespace sys
