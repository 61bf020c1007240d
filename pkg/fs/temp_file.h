// Temporary files: each one new, under a random name, so that no file
// already there is ever opened.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "errors/errors.h"
#include "sys/unique_fd.h"

namespace fs {

// An open file that this run created. When the value goes away the file is
// closed, and removed (by path) unless Keep was called.
class TempFile {
 public:
  TempFile(sys::UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  // Writes all of `bytes`; a failed or short write is an error naming the file.
  errors::Status WriteAll(std::string_view bytes) const;
  // Leaves the file in place when the value goes away; returns its path.
  const std::string& Keep();

 private:
  sys::UniqueFd fd_;
  std::string path_;
  bool keep_ = false;
};

// TMPDIR, or "/tmp" when it is unset or empty; used as it is, without cleaning.
std::string TempDir();

// A uniformly distributed number over the whole 32-bit range, fresh per call.
using RandomSource = std::uint32_t (*)();
std::uint32_t SystemRandom();

// Creates "dir/<prefix><random><suffix>" (prefix and suffix around the last
// "*" of `pattern`) for reading and writing, exclusively, close-on-exec, mode
// 0600. A taken name draws a new number, up to 10,000 attempts.
errors::Result<TempFile> CreateTempFile(const std::string& dir, std::string_view pattern,
                                        RandomSource random = SystemRandom);

}  // namespace fs
