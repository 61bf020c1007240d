// A scoped file-creation mask for tests.
#pragma once

#include <sys/types.h>

namespace fs::testing {

// Sets the file-creation mask until the end of the scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace fs::testing
