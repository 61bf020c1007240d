#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "copy_tree.h"
#include "sys/unique_fd.h"

namespace updater {
namespace {

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

errors::Status CopyContent(int from, const std::string& src, int to, const std::string& dst,
                           std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::SysError("read", src, errno);
    }
    if (n == 0) return errors::Ok();
    const std::string_view chunk(buffer.data(), static_cast<size_t>(n));
    if (auto st = sys::WriteAll(to, chunk, dst); !st) return st;
  }
}

}  // namespace

errors::Status copyFile(const std::string& src, const std::string& dst, mode_t mode,
                        std::span<char> buffer) {
  // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a
  // writer that may never come. It changes nothing for regular files.
  // O_NOCTTY: a terminal device must not become our controlling terminal.
  sys::UniqueFd from(OpenRetrying(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!from.valid()) return errors::SysError("open", src, errno);
  struct stat st;
  if (::fstat(from.get(), &st) != 0) return errors::SysError("fstat", src, errno);
  // Pipes, sockets and devices have no content to copy that a bundle could
  // mean; reading one might never end.
  if (!S_ISREG(st.st_mode)) return errors::Error("copy " + src + ": not a regular file");

  // O_NOFOLLOW: on a case-insensitive disk a link copied earlier ("Foo") can
  // stand at this file's name ("foo"); truncating through it would damage a
  // file outside the bundle.
  sys::UniqueFd to(
      OpenRetrying(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!to.valid()) return errors::SysError("open", dst, errno);
  errors::Status copied = CopyContent(from.get(), src, to.get(), dst, buffer);
  to.Reset();
  from.Reset();
  return copied;
}

errors::Status copyFile(const std::string& src, const std::string& dst, mode_t mode) {
  // Not value-initialised: every byte is written by read() before it is used.
  std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);
  return copyFile(src, dst, mode, std::span<char>(buffer.get(), kCopyBufferSize));
}

}  // namespace updater
