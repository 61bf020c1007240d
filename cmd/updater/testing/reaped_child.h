// A child process for the wait tests: started with posix_spawnp, reaped by a
// thread of its own the moment it ends (a zombie would still answer the
// liveness probe), and killed at the end of the scope if still running.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sys/eintr.h"

extern char** environ;

namespace updater::testing {

class ReapedChild {
 public:
  // `own_group`: the child leads a new process group, whose ID is its own.
  explicit ReapedChild(std::vector<std::string> argv, bool own_group = false) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (own_group) {
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attr, 0);
    }
    if (posix_spawnp(&pid_, args[0], nullptr, &attr, args.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    if (pid_ > 0) {
      reaper_ = std::thread([this] {
        sys::RetryOnEintr([this] { return waitpid(pid_, nullptr, 0); });
        reaped_ = true;
      });
    }
  }
  ReapedChild(const ReapedChild&) = delete;
  ReapedChild& operator=(const ReapedChild&) = delete;
  ~ReapedChild() {
    if (pid_ <= 0) return;
    if (!reaped_) kill(pid_, SIGKILL);
    reaper_.join();
  }

  pid_t pid() const { return pid_; }
  bool reaped() const { return reaped_; }

 private:
  pid_t pid_ = -1;
  std::atomic<bool> reaped_{false};
  std::thread reaper_;
};

}  // namespace updater::testing
