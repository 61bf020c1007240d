// Runs the download step once for the benchmark: download_driver URL CHECKSUM.
// Prints the downloaded path and the peak resident memory; the caller removes
// the file.
#include <sys/resource.h>

#include <cstdio>

#include "logger/logger.h"
#include "steps.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: download_driver URL CHECKSUM\n");
    return 2;
  }
  // The step's progress lines are not what is measured: the threshold drops them.
  logger::SetLogLevel("error");
  auto got = updater::downloadDMG(argv[1], argv[2], updater::StepsConfig{});
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  if (!got.ok()) {
    std::fprintf(stderr, "download_driver: %s\n", got.error().message().c_str());
    return 1;
  }
  // ru_maxrss is in KiB on Linux and in bytes on macOS.
#ifdef __APPLE__
  const long peak_kib = usage.ru_maxrss / 1024;
#else
  const long peak_kib = usage.ru_maxrss;
#endif
  std::printf("path=%s peak_rss_kib=%ld\n", got.value().c_str(), peak_kib);
  return 0;
}
