// System calls tried again when a signal interrupts them.
#pragma once

#include <cerrno>

namespace sys {

// Calls `call` (a system call returning -1 with errno set on failure) again
// for as long as it fails with EINTR, and returns its last result. A caller
// that must notice a stop request between tries keeps its own loop.
template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace sys
