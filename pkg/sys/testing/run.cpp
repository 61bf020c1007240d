#include "sys/testing/run.h"

#include <cstdlib>

namespace sys::testing {

bool Run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

}  // namespace sys::testing
