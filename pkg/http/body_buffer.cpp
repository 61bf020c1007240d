#include "body_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace http {

namespace {

// The buffer starts on a 4 KiB page. A write copies it into a file's pages,
// and on some processors that copy runs at half speed when its source starts
// just short of a page boundary (at 4080, say).
constexpr size_t kAlignment = 4096;

char* AllocateAligned(size_t size) {
  void* p = nullptr;
  if (posix_memalign(&p, kAlignment, size) != 0) return nullptr;
  return static_cast<char*>(p);
}

}  // namespace

void BodyBuffer::FreeDeleter::operator()(char* p) const {
  std::free(p);
}

BodyBuffer::BodyBuffer(size_t capacity, BodySink sink)
    : data_(AllocateAligned(capacity)), capacity_(capacity), sink_(std::move(sink)) {}

errors::Status BodyBuffer::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t n = std::min(bytes.size(), capacity_ - used_);
    std::memcpy(data_.get() + used_, bytes.data(), n);
    bytes.remove_prefix(n);
    if (auto held = Commit(n); !held.ok()) return held;
  }
  return errors::Ok();
}

std::span<char> BodyBuffer::Space() const {
  return {data_.get() + used_, capacity_ - used_};
}

errors::Status BodyBuffer::Commit(size_t n) {
  used_ += n;
  return used_ == capacity_ ? Flush() : errors::Ok();
}

errors::Status BodyBuffer::Flush() {
  if (used_ == 0) return errors::Ok();
  const std::string_view held(data_.get(), used_);
  // Emptied before the sink runs: after a failure nothing is handed on twice.
  used_ = 0;
  return sink_(held);
}

}  // namespace http
