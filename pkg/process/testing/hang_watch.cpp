#include "process/testing/hang_watch.h"

#include <signal.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <utility>

namespace process::testing {

struct HangWatch::Shared {
  std::string pid_file;
  std::mutex mu;
  std::condition_variable done_changed;
  bool done = false;
  bool fired = false;

  void KillListed() {
    std::ifstream in(pid_file);
    for (long pid; in >> pid;) {
      if (pid > 1) (void)::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
};

HangWatch::HangWatch(std::string pid_file, std::chrono::seconds after)
    : shared_(std::make_shared<Shared>()) {
  shared_->pid_file = std::move(pid_file);
  thread_ = std::thread([shared = shared_, after] {
    std::unique_lock<std::mutex> lock(shared->mu);
    if (shared->done_changed.wait_for(lock, after, [&] { return shared->done; })) return;
    shared->fired = true;
    shared->KillListed();
  });
}

HangWatch::~HangWatch() {
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->done = true;
  }
  shared_->done_changed.notify_all();
  thread_.join();
  shared_->KillListed();
}

bool HangWatch::fired() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->fired;
}

}  // namespace process::testing
