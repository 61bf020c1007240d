#include "steps.h"

namespace updater {

errors::Status replaceApp(const std::string&, const std::string&) {
  return errors::Error("replaceApp is not built yet");
}

}  // namespace updater
