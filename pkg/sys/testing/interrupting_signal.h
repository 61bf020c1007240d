// A signal that interrupts a blocked system call, for tests.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <thread>

namespace sys::testing {

// While it lives, SIGUSR1 runs a handler that does nothing, installed without
// SA_RESTART, so a call that the signal interrupts fails with EINTR (or, for
// a write that moved some bytes, returns short) instead of going on by itself.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    EXPECT_EQ(::sigaction(SIGUSR1, &action, &old_), 0);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &old_, nullptr); }
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;

  // Sends the signal to `thread`, which must not have been joined.
  void Interrupt(std::thread& thread) const { ::pthread_kill(thread.native_handle(), SIGUSR1); }

 private:
  struct sigaction old_ {};
};

}  // namespace sys::testing
