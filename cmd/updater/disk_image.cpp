#include "steps.h"

namespace updater {

errors::Result<std::string> mountDMG(const std::string&) {
  return errors::Error("mountDMG is not built yet");
}

errors::Result<std::string> findAppInDMG(const std::string&) {
  return errors::Error("findAppInDMG is not built yet");
}

errors::Status unmountDMG(const std::string&) {
  return errors::Error("unmountDMG is not built yet");
}

}  // namespace updater
