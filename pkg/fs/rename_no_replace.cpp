#include "rename_no_replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace fs {
namespace {

// The system's one-step form: 0, or -1 with errno. Where there is none,
// ENOSYS.
int RenameExclusive(const char* from, const char* to) {
#if defined(__APPLE__)
  return ::renamex_np(from, to, RENAME_EXCL);  // macOS 10.12 and later
#elif defined(__linux__) && defined(__GLIBC__) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
  (void)from;
  (void)to;
  errno = ENOSYS;
  return -1;
#endif
}

// How a system or file system says that it has no exclusive rename.
bool Unsupported(int err) {
  return err == EINVAL || err == ENOTSUP || err == ENOSYS;
}

}  // namespace

errors::Status RenameNoReplace(const std::string& from, const std::string& to) {
  if (RenameExclusive(from.c_str(), to.c_str()) == 0) return errors::Ok();
  const int err = errno;
  if (!Unsupported(err)) return errors::SysError("rename", from, to, err);
  // No exclusive rename here (an older kernel, a file system that refuses
  // the flag; EINVAL may also be the rename's own answer, which the plain
  // rename below gives again): a check, then the plain rename, which would
  // replace an entry made between the two. Nothing else touches these paths
  // while the program runs.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return errors::SysError("rename", from, to, EEXIST);
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return errors::SysError("rename", from, to, errno);
  }
  return errors::Ok();
}

}  // namespace fs
