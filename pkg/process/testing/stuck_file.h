// A file that hangs whoever touches it, for the tests of what a run does
// with a program stuck in the kernel.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace process::testing {

// A FUSE file system mounted on an empty directory, whose daemon (a thread
// of the test) answers the kernel's first request and takes every later one
// without answering. A process that looks up anything in it waits in the
// kernel for the answer, where SIGTERM and SIGKILL end it only once the
// answer comes: the state of a program whose disk or network share no longer
// answers. The daemon gives up its end, and so ends every such wait, when
// `release_after` has passed and at the end of the scope, before the mount
// is taken away. The mount is made in a mount namespace of the calling
// thread's own, which the thread keeps: only the programs it starts see the
// mount. Needs Linux and root.
class StuckFile {
 public:
  StuckFile(std::string mount_point, std::chrono::seconds release_after = std::chrono::seconds(60));
  ~StuckFile();
  StuckFile(const StuckFile&) = delete;
  StuckFile& operator=(const StuckFile&) = delete;

  // Empty once mounted; otherwise why the mount could not be made.
  const std::string& error() const { return error_; }
  // A path inside the mount.
  std::string path() const { return mount_point_ + "/stuck"; }
  // Whether the daemon has taken a request that it leaves unanswered (a
  // process now waits on it), within `most`.
  bool TookRequest(std::chrono::milliseconds most) const;
  // Whether the waits had to be ended at `release_after`, before the end of
  // the scope.
  bool released_early() const { return released_early_; }

 private:
  void Serve(std::chrono::steady_clock::time_point release_at);

  std::string mount_point_;
  std::string error_;
  int device_ = -1;         // the daemon's end of the connection
  int stop_[2] = {-1, -1};  // a pipe whose write end, closed, stops the daemon
  bool mounted_ = false;
  std::atomic<int> taken_{0};
  std::atomic<bool> released_early_{false};
  std::thread daemon_;
};

}  // namespace process::testing
