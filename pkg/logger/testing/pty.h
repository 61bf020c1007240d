// A pseudo-terminal for the logging module's tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#ifdef __APPLE__
#include <util.h>
#else
#include <pty.h>
#endif

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "sys/unique_fd.h"

namespace logger::testing {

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

}  // namespace logger::testing
