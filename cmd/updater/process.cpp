#include "process.h"

namespace updater {

errors::Result<std::string> LookPath(const std::string& name) {
  return errors::Error("exec: \"" + name + "\": program lookup is not built yet");
}

errors::Status StartProgram(const std::string& name, const std::vector<std::string>&) {
  return errors::Error("fork/exec " + name + ": program start is not built yet");
}

RunOutput RunCombinedOutput(const std::string& name, const std::vector<std::string>& args) {
  return {"", StartProgram(name, args)};
}

errors::Status RunQuiet(const std::string& name, const std::vector<std::string>& args) {
  return StartProgram(name, args);
}

}  // namespace updater
