// A scoped temporary directory for tests.
#pragma once

#include <string>

namespace fs::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds, even
// entries whose modes would stop a plain removal.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

}  // namespace fs::testing
