// The one buffer a response body passes through on its way to the sink.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "errors/errors.h"

namespace http {

// Takes the bytes of a body in order; an error stops the transfer.
using BodySink = std::function<errors::Status(std::string_view bytes)>;

// Gathers body bytes, copied in or decoded straight into its free space, and
// hands them to the sink a full buffer at a time: the sink's per-call costs
// (a file write, a digest update) are paid per buffer, not per small piece
// the transfer happens to deliver. The buffer is allocated once.
class BodyBuffer {
 public:
  BodyBuffer(size_t capacity, BodySink sink);
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;

  // False when the buffer could not be allocated; nothing else may be called then.
  bool allocated() const { return data_ != nullptr; }

  // Copies `bytes` in, handing on each buffer they fill.
  errors::Status Append(std::string_view bytes);
  // The free space at the end, for a decoder to write into; never empty.
  std::span<char> Space() const;
  // Takes the first `n` bytes of Space() as written; hands the buffer on
  // when that fills it.
  errors::Status Commit(size_t n);
  // Hands on what is held, if anything.
  errors::Status Flush();

 private:
  struct FreeDeleter {
    void operator()(char* p) const;
  };
  std::unique_ptr<char, FreeDeleter> data_;
  size_t capacity_;
  size_t used_ = 0;
  BodySink sink_;
};

}  // namespace http
