#include "remove_all.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "sys/unique_fd.h"

namespace fs {
namespace {

int UnlinkAt(int dir_fd, const char* name, int flags) {
  int rc;
  do {
    rc = ::unlinkat(dir_fd, name, flags);
  } while (rc != 0 && errno == EINTR);
  return rc;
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

// Reads all names first: removing entries while reading a directory may
// make the reading skip some.
std::vector<std::string> Names(DIR* dir) {
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

void RemoveAt(int dir_fd, const char* name) {
  if (UnlinkAt(dir_fd, name, 0) == 0 || errno == ENOENT) return;
  sys::UniqueFd fd = OpenDirForRemoval(dir_fd, name);
  if (!fd.valid()) return;
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return;
  fd.Release();
  std::unique_ptr<DIR, int (*)(DIR*)> owned(dir, ::closedir);
  for (const std::string& child : Names(dir)) RemoveAt(::dirfd(dir), child.c_str());
  owned.reset();
  (void)UnlinkAt(dir_fd, name, AT_REMOVEDIR);
}

}  // namespace

void RemoveAll(const std::string& path) {
  // "x/" would reach through a link named x; remove the link instead.
  std::string target = path;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  std::string_view base = target;
  if (size_t slash = base.find_last_of('/'); slash != std::string_view::npos) {
    base.remove_prefix(slash + 1);
  }
  if (target.empty() || target == "/" || base == "." || base == "..") return;
  RemoveAt(AT_FDCWD, target.c_str());
}

}  // namespace fs
