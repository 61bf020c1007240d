// A watch that kills hung children of a test.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace process::testing {

// Ends stand-ins that hang: the processes whose IDs they wrote into
// `pid_file`, one a line, get SIGKILL once `after` has passed, and at the end
// of the scope in any case, so that none outlives the test or holds it for
// ever, whatever the code under test does with them.
class HangWatch {
 public:
  explicit HangWatch(std::string pid_file, std::chrono::seconds after = std::chrono::seconds(30));
  ~HangWatch();
  HangWatch(const HangWatch&) = delete;
  HangWatch& operator=(const HangWatch&) = delete;

  // Whether the watch had to end them before the end of the scope.
  bool fired() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace process::testing
