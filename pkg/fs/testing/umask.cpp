#include "fs/testing/umask.h"

#include <sys/stat.h>

namespace fs::testing {

ScopedUmask::ScopedUmask(mode_t mask) : old_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() {
  ::umask(old_);
}

}  // namespace fs::testing
