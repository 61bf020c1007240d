// A scoped working directory for tests.
#pragma once

#include <filesystem>
#include <string>

namespace fs::testing {

// Makes `dir` the working directory until the end of the scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace fs::testing
