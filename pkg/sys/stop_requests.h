// Stop requests (SIGHUP, SIGINT, SIGTERM) held back while the installed app
// is being replaced, so that the work in hand can put the app back before the
// process ends.
#pragma once

#include "errors/errors.h"

namespace sys {

// While an instance lives, SIGHUP, SIGINT and SIGTERM only note that a stop
// was asked for; a signal that the process ignores stays ignored. Work that
// may take long asks StopCheck at each step and winds down. The instance
// gives the signals their former handling back when it goes, and a request
// noted meanwhile then takes its usual effect, unless Forget was called.
// Programs started meanwhile still get the default handling (process.cpp).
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

}  // namespace sys
