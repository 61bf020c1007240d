#include "signals.h"

#include <signal.h>

#include <csignal>
#include <string>

namespace sys {
namespace {

constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGTERM};
constexpr int kSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

// The signal of the request noted, 0 for none. Written only by the handler
// and by the one StopRequests that is alive; the program has one thread.
volatile std::sig_atomic_t g_stop_signal = 0;
struct sigaction g_former[kSignalCount];

void NoteStop(int sig) {
  g_stop_signal = sig;
}

// The name of the stop signal `sig` as it is written in C ("SIGHUP").
const char* SignalConstantName(int sig) {
  switch (sig) {
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    default:
      return "SIGTERM";
  }
}

}  // namespace

void IgnoreBrokenPipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  (void)::sigaction(SIGPIPE, &ignore, nullptr);
}

StopRequests::StopRequests() {
  g_stop_signal = 0;
  struct sigaction note {};
  note.sa_handler = NoteStop;
  sigemptyset(&note.sa_mask);
  for (int sig : kStopSignals) sigaddset(&note.sa_mask, sig);
  // No SA_RESTART: a read or open that waits (a slow or stalled volume) ends
  // with EINTR, so the copy gets to look at the request.
  note.sa_flags = 0;
  for (int i = 0; i < kSignalCount; ++i) {
    (void)::sigaction(kStopSignals[i], &note, &g_former[i]);
    // Whoever started the process with the signal ignored (nohup) keeps it so.
    if (g_former[i].sa_handler == SIG_IGN) {
      (void)::sigaction(kStopSignals[i], &g_former[i], nullptr);
    }
  }
}

StopRequests::~StopRequests() {
  for (int i = 0; i < kSignalCount; ++i) (void)::sigaction(kStopSignals[i], &g_former[i], nullptr);
  const int sig = g_stop_signal;
  g_stop_signal = 0;
  // A stop that came when the work no longer looked (after the copy, say)
  // still ends the process, as it would have without this instance.
  if (sig != 0 && !forget_) (void)::raise(sig);
}

errors::Status StopCheck() {
  const int sig = g_stop_signal;
  if (sig == 0) return errors::Ok();
  return errors::Error(std::string("stopped by ") + SignalConstantName(sig),
                       errors::Kind::kStopped);
}

int DefaultSignalsForChild(posix_spawnattr_t* attr, short& flags) {
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  int rc = posix_spawnattr_setsigmask(attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(attr, &all);
  if (rc == 0) flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  return rc;
}

}  // namespace sys
