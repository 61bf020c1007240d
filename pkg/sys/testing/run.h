// A shell command line run for tests' setup.
#pragma once

#include <string>

namespace sys::testing {

// Runs a shell command line; true when it exits with status 0.
bool Run(const std::string& command);

}  // namespace sys::testing
