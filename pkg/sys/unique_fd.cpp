#include "unique_fd.h"

#include <cerrno>

namespace sys {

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

errors::Status WriteAll(int fd, std::string_view data, std::string_view name) {
  const WriteResult result = WriteAll(fd, data);
  if (result.errnum != 0) return errors::SysError("write", name, result.errnum);
  if (result.written < data.size()) {
    return errors::Error("write " + std::string(name) + ": short write");
  }
  return errors::Ok();
}

}  // namespace sys
