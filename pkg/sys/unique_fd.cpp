#include "unique_fd.h"

#include <fcntl.h>

#include <cerrno>

#include "eintr.h"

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
    const ssize_t n = RetryOnEintr(
        [&] { return ::write(fd, data.data() + result.written, data.size() - result.written); });
    if (n < 0) {
      result.errnum = errno;
      return result;
    }
    if (n == 0) return result;
    result.written += static_cast<std::size_t>(n);
  }
  return result;
}

errors::Status WriteStatus(const WriteResult& result, std::size_t size, std::string_view name,
                           ShortWriteText short_text) {
  if (result.errnum != 0) return errors::SysError("write", name, result.errnum);
  if (result.written < size) {
    if (short_text == ShortWriteText::kBare) return errors::Error("short write");
    return errors::Error("write " + std::string(name) + ": short write");
  }
  return errors::Ok();
}

errors::Status WriteAll(int fd, std::string_view data, std::string_view name) {
  return WriteStatus(WriteAll(fd, data), data.size(), name);
}

}  // namespace sys
