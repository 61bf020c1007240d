// Runs `head -c BYTES /dev/zero` with its output collected, and prints how
// the run ended, how long its output was, and this program's peak resident
// memory in KiB, one a line: what the tests read to see that the memory of a
// run does not grow with its output.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "process/process.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: flood_run BYTES\n");
    return 2;
  }
  const process::RunOutput run =
      process::RunCombinedOutput("head", {"-c", argv[1], "/dev/zero"}, std::chrono::minutes(2));
  struct rusage usage {};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 1;
#if defined(__APPLE__)
  const long peak_kib = static_cast<long>(usage.ru_maxrss / 1024);  // bytes there
#else
  const long peak_kib = static_cast<long>(usage.ru_maxrss);
#endif
  std::printf("%s\n%zu\n%ld\n", run.status.ok() ? "ok" : run.status.error().message().c_str(),
              run.output.size(), peak_kib);
  return 0;
}
