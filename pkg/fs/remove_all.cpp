#include "remove_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "path.h"
#include "read_dir.h"
#include "sys/eintr.h"
#include "sys/unique_fd.h"

namespace fs {
namespace {

int UnlinkAt(int dir_fd, const char* name, int flags) {
  return sys::RetryOnEintr([&] { return ::unlinkat(dir_fd, name, flags); });
}

// Opens the directory `name` in `dir_fd` without following a link; when its
// mode keeps the owner out, grants the owner everything first.
sys::UniqueFd OpenDirForRemoval(int dir_fd, const char* name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  sys::UniqueFd fd(::openat(dir_fd, name, kFlags));
  if (!fd.valid() && errno == EACCES) {
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        ::fchmodat(dir_fd, name, (st.st_mode & 07777) | S_IRWXU, 0) == 0) {
      fd.Reset(::openat(dir_fd, name, kFlags));
    }
  }
  if (!fd.valid()) return fd;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) {
    (void)::fchmod(fd.get(), (st.st_mode & 07777) | S_IRWXU);
  }
  return fd;
}

void RemoveAt(int dir_fd, const char* name) {
  if (UnlinkAt(dir_fd, name, 0) == 0 || errno == ENOENT) return;
  sys::UniqueFd fd = OpenDirForRemoval(dir_fd, name);
  if (!fd.valid()) return;
  {
    errors::Result<DirStream> dir = DirStream::Open(std::move(fd), name);
    if (!dir.ok()) return;
    // What could be read is removed even when the reading failed part way.
    std::vector<std::string> children;
    (void)dir.value().ReadNames(children);
    for (const std::string& child : children) RemoveAt(dir.value().fd(), child.c_str());
  }
  (void)UnlinkAt(dir_fd, name, AT_REMOVEDIR);
}

}  // namespace

void RemoveAll(const std::string& path) {
  // "x/" would reach through a link named x; remove the link instead.
  std::string target = path;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  const std::string_view base = BaseName(target);
  if (target.empty() || target == "/" || base == "." || base == "..") return;
  RemoveAt(AT_FDCWD, target.c_str());
}

}  // namespace fs
