// An owned file descriptor, and whole writes to one.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <string_view>
#include <utility>

#include "errors/errors.h"

namespace sys {

// Closes its descriptor when it goes out of scope, ignoring close failures.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the current descriptor, if any, ignoring a failure (a retry after
  // EINTR could close a descriptor another thread has just been given), and
  // takes `fd` in its place.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A pipe whose two ends are close-on-exec from their creation on where the
// platform allows it; elsewhere the flags are set at once (the program starts
// children from one thread only, so nothing can spawn in between). Fails with
// "pipe: reason".
errors::Status MakePipe(UniqueFd& read_end, UniqueFd& write_end);

struct WriteResult {
  std::size_t written = 0;
  int errnum = 0;  // 0 when every byte was written
};

// Writes all of `data`, continuing after partial writes and interrupted calls,
// so a signal cannot cut a record in half. A write that makes no progress
// without an error stops with errnum 0 and `written` short of the size.
WriteResult WriteAll(int fd, std::string_view data);

// How a write that took nothing reads in its error: "write NAME: short
// write" (kNamed) or just "short write" (kBare).
enum class ShortWriteText { kNamed, kBare };

// The outcome of writing `size` bytes as an error naming `name`: success when
// all were written, "write NAME: reason" when a write failed, and the
// `short_text` form when a write took nothing.
errors::Status WriteStatus(const WriteResult& result, std::size_t size, std::string_view name,
                           ShortWriteText short_text = ShortWriteText::kNamed);

// WriteAll with its failure as an error naming `name` (WriteStatus).
errors::Status WriteAll(int fd, std::string_view data, std::string_view name);

}  // namespace sys
