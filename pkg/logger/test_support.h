// Helpers shared by the logging module's tests: scoped temporary places and
// settings, file contents, a fixed clock and a pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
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
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "logger/clock.h"
#include "sys/unique_fd.h"

namespace logger::testing {

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/logger-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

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

// Sets the file-creation mask for the scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline mode_t PermissionBits(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 0777;
}

// 2024-03-05 14:07:09.532 UTC, the moment the examples use.
inline TimePoint ExampleTime() {
  using namespace std::chrono;
  return sys_days{year{2024} / 3 / 5} + hours{14} + minutes{7} + seconds{9} + milliseconds{532};
}

inline Clock FixedClock(TimePoint t) {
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

}  // namespace logger::testing
