#include "steps.h"

namespace updater {

errors::Result<std::string> downloadDMG(const std::string&, const std::string&) {
  return errors::Error("downloadDMG is not built yet");
}

}  // namespace updater
