// Runs the replace step on its own, as the program configures it, for tests that need it in a
// process of another user and for the copy benchmark:
//   replace_app_driver NEW_APP APP_PATH
// Exit status 0 on success; 1 with the error on standard error otherwise.
#include <cstdio>

#include "steps.h"
#include "sys/signals.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: replace_app_driver NEW_APP APP_PATH\n");
    return 2;
  }
  // As the program runs the step: SIGHUP, SIGINT and SIGTERM are noted, and
  // the program's stop check ends the copy on them.
  sys::StopRequests stops;
  stops.Forget();
  errors::Status replaced = updater::replaceApp(argv[1], argv[2], updater::StepsConfig{}.stop);
  if (!replaced.ok()) {
    std::fprintf(stderr, "%s\n", replaced.error().message().c_str());
    return 1;
  }
  return 0;
}
