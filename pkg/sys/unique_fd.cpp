#include "unique_fd.h"

#include <fcntl.h>

#include <cerrno>

namespace sys {

errors::Status MakePipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
  if (::pipe2(fds, O_CLOEXEC) != 0) return errors::Error("pipe: " + errors::ErrnoText(errno));
  read_end = UniqueFd(fds[0]);
  write_end = UniqueFd(fds[1]);
#else
  if (::pipe(fds) != 0) return errors::Error("pipe: " + errors::ErrnoText(errno));
  read_end = UniqueFd(fds[0]);
  write_end = UniqueFd(fds[1]);
  if (::fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) != 0) {
    return errors::SysError("fcntl", "pipe", errno);
  }
#endif
  return errors::Ok();
}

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
