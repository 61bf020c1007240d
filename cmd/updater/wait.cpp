#include "steps.h"

namespace updater {

errors::Status waitForProcessExit(std::int64_t) {
  return errors::Error("waitForProcessExit is not built yet");
}

}  // namespace updater
