// Test driver: runs waitForProcessExit on argv[1], as the program configures
// it, so that a test can run the step under another user ID. Log records go to standard error; a
// failure's text goes to standard output and the exit status is 1.
#include <cstdio>
#include <cstdlib>

#include "steps.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto status =
      updater::waitForProcessExit(std::strtoll(argv[1], nullptr, 10), updater::WaitConfig{});
  if (!status.ok()) {
    std::printf("%s\n", status.error().message().c_str());
    return 1;
  }
  return 0;
}
