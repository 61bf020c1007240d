#include "log_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

namespace logger {

errors::Result<sys::UniqueFd> OpenLogFile(const std::string& path, int flags, mode_t mode) {
  // O_NOFOLLOW: a link planted at the path must not send the log elsewhere.
  // O_NONBLOCK: opening a named pipe would otherwise wait for a reader that
  // may never come, before the program has looked at a single argument; for
  // a regular file it changes nothing.
  sys::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags, mode));
  if (!fd.valid()) return errors::SysError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errors::SysError("fstat", path, errno);
  if (!S_ISREG(st.st_mode)) return errors::Error(fmt::format("open {}: not a regular file", path));
  // A second name is a hard link somebody planted (the path's directory is
  // shared); records would land in whatever file it names.
  if (st.st_nlink != 1) {
    return errors::Error(fmt::format("open {}: file has {} links", path, st.st_nlink));
  }
  return fd;
}

}  // namespace logger
