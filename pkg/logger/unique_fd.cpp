#include "unique_fd.h"

#include <cerrno>

namespace logger {

WriteResult WriteAll(int fd, std::string_view data) {
  WriteResult result;
  while (result.written < data.size()) {
    ssize_t n = ::write(fd, data.data() + result.written, data.size() - result.written);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.errnum = errno;
      return result;
    }
    if (n == 0) return result;
    result.written += static_cast<std::size_t>(n);
  }
  return result;
}

}  // namespace logger
