// updater: replaces an installed application bundle with a newer build.
#include "logger/logger.h"

namespace {

// Runs before anything looks at the arguments, so even a run that ends in the
// flag parser has opened the log file.
void ConfigureLogging() {
  logger::SetFormatter("text");
  logger::SetLogLevel("debug");
  (void)logger::EnableLoggingToFile("/tmp/updater.log");
}

}  // namespace

int main() {
  ConfigureLogging();
  logger::LogFatal("Usage: updater-helper --download-url=<url> --checksum=<sha256> "
                   "--app-path=<path> --pid=<pid>");
}
