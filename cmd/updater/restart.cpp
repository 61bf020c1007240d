#include "steps.h"

namespace updater {

errors::Status restartApp(const std::string&) {
  return errors::Error("restartApp is not built yet");
}

}  // namespace updater
