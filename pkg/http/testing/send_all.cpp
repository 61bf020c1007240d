#include "http/testing/send_all.h"

#include <sys/socket.h>

#include <cerrno>

#include "sys/eintr.h"

namespace http::testing {

namespace {

#if defined(MSG_NOSIGNAL)
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0;  // the servers that need it ignore SIGPIPE
#endif

}  // namespace

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n =
        sys::RetryOnEintr([&] { return ::send(fd, bytes.data(), bytes.size(), kNoSignal); });
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace http::testing
