// The run after the command line is parsed: validation, the parameter lines
// and the seven update steps.
#pragma once

#include <string>
#include <vector>

#include "flags.h"

namespace updater {

// Checks that every flag was given, logs the parameters and runs the steps in
// order, then the clean-up of a completed update. Returns the exit status 0; a
// missing flag or a failed step ends the process through a fatal record with
// status 1. `args` is the whole argument list, program path first.
int RunUpdateSequence(const std::vector<std::string>& args, const Settings& settings);

// `args` with the password of any address in them masked: the value after the
// first "=" of a flag-like argument, or the whole of any other argument.
std::vector<std::string> MaskArguments(const std::vector<std::string>& args);

}  // namespace updater
