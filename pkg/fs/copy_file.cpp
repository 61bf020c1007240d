#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

#include "copy_tree.h"
#include "sys/unique_fd.h"
#include "tree_flush.h"
#include "xattrs.h"

namespace fs {
namespace {

// Success, or the error of a stop that was asked for.
errors::Status AskStop(const StopCheck& stop) {
  return stop ? stop() : errors::Ok();
}

// open(2), tried again when a signal interrupts it, unless a stop was asked
// for: the interruption is how a stop reaches an open that waits, so this
// loop asks `stop` between tries (not RetryOnEintr).
errors::Result<sys::UniqueFd> Open(const std::string& path, const StopCheck& stop, int flags,
                                   mode_t mode = 0) {
  for (;;) {
    int fd = ::open(path.c_str(), flags, mode);
    if (fd >= 0) return sys::UniqueFd(fd);
    if (errno != EINTR) return errors::SysError("open", path, errno);
    if (auto stopped = AskStop(stop); !stopped.ok()) return stopped.error();
  }
}

// Copies what is left of `from` to `to`, adding the bytes to `copied`.
errors::Status CopyContent(int from, const std::string& src, int to, const std::string& dst,
                           std::span<char> buffer, const StopCheck& stop, off_t& copied) {
  for (;;) {
    if (auto stopped = AskStop(stop); !stopped.ok()) return stopped;
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;  // to the stop check above, as in Open
      return errors::SysError("read", src, errno);
    }
    if (n == 0) return errors::Ok();
    const std::string_view chunk(buffer.data(), static_cast<size_t>(n));
    if (auto st = sys::WriteAll(to, chunk, dst); !st.ok()) return st;
    copied += n;
  }
}

// Takes the owner's write permission, given for the copy alone, off the new
// file `fd`: it then has the mode it was asked for, less the creation mask.
errors::Status DropOwnerWrite(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errors::SysError("fstat", path, errno);
  if (::fchmod(fd, st.st_mode & 07777 & ~S_IWUSR) != 0) {
    return errors::SysError("chmod", path, errno);
  }
  return errors::Ok();
}

}  // namespace

errors::Status copyFile(const std::string& src, const std::string& dst, mode_t mode,
                        std::span<char> buffer, TreeFlush* flush, const StopCheck& stop) {
  // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a
  // writer that may never come. It changes nothing for regular files.
  // O_NOCTTY: a terminal device must not become our controlling terminal.
  errors::Result<sys::UniqueFd> opened =
      Open(src, stop, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (!opened.ok()) return opened.error();
  sys::UniqueFd from = std::move(opened.value());
  struct stat st;
  if (::fstat(from.get(), &st) != 0) return errors::SysError("fstat", src, errno);
  // Pipes, sockets and devices have no content to copy that a bundle could
  // mean; reading one might never end.
  if (!S_ISREG(st.st_mode)) return errors::Error("copy " + src + ": not a regular file");

  // O_NOFOLLOW: on a case-insensitive disk a link copied earlier ("Foo") can
  // stand at this file's name ("foo"); truncating through it would damage a
  // file outside the bundle.
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
  // Setting an attribute takes write permission on the file itself, whatever
  // the descriptor allows, so a file of ours that is to be read-only gets its
  // mode only once its attributes are in.
  const bool read_only = (mode & S_IWUSR) == 0;
  bool created = false;
  if (read_only) {
    opened = Open(dst, stop, flags | O_EXCL, mode | S_IWUSR);
    created = opened.ok();
  }
  if (!created) opened = Open(dst, stop, flags, mode);
  if (!opened.ok()) return opened.error();
  sys::UniqueFd to = std::move(opened.value());
  off_t size = 0;
  errors::Status copied = CopyContent(from.get(), src, to.get(), dst, buffer, stop, size);
  if (copied.ok()) copied = CopyXattrs({from.get(), src}, {to.get(), dst});
  if (copied.ok() && created) copied = DropOwnerWrite(to.get(), dst);
  if (copied.ok() && flush != nullptr) copied = flush->FileWritten(to.get(), dst, size);
  to.Reset();
  from.Reset();
  return copied;
}

errors::Status copyFile(const std::string& src, const std::string& dst, mode_t mode,
                        const StopCheck& stop) {
  // Not value-initialised: every byte is written by read() before it is used.
  std::unique_ptr<CopyBuffer> buffer(new CopyBuffer);
  return copyFile(src, dst, mode, std::span<char>(buffer->bytes, kCopyBufferSize), nullptr, stop);
}

}  // namespace fs
