// Helpers of the logging module's tests: the time zone, a fixed clock and a
// pseudo-terminal. Temporary directories and files come from
// testing/test_support.h.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#ifdef __APPLE__
#include <util.h>
#else
#include <pty.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "logger/clock.h"
#include "sys/unique_fd.h"

namespace test_support {

// Sets TZ for the scope and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// 2024-03-05 14:07:09.532 UTC, the moment the examples use.
inline logger::TimePoint ExampleTime() {
  using namespace std::chrono;
  return sys_days{year{2024} / 3 / 5} + hours{14} + minutes{7} + seconds{9} + milliseconds{532};
}

inline logger::Clock FixedClock(logger::TimePoint t) {
  return [t] { return t; };
}

// A pseudo-terminal in raw mode, so what is written to `slave` reads back
// unchanged from `master`.
struct Pty {
  sys::UniqueFd master;
  sys::UniqueFd slave;

  static Pty Open() {
    int m = -1;
    int s = -1;
    Pty pty;
    if (::openpty(&m, &s, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty failed";
      return pty;
    }
    pty.master = sys::UniqueFd(m);
    pty.slave = sys::UniqueFd(s);
    ::fcntl(m, F_SETFD, FD_CLOEXEC);
    ::fcntl(s, F_SETFD, FD_CLOEXEC);
    struct termios attrs {};
    ::tcgetattr(s, &attrs);
    ::cfmakeraw(&attrs);
    ::tcsetattr(s, TCSANOW, &attrs);
    return pty;
  }

  // Reads from the master until `size` bytes arrived or nothing more comes.
  std::string Read(std::size_t size) const {
    std::string out;
    while (out.size() < size) {
      struct pollfd p {
        master.get(), POLLIN, 0
      };
      if (::poll(&p, 1, 5000) <= 0) break;
      char buf[4096];
      ssize_t n = ::read(master.get(), buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
};

}  // namespace test_support
