#include "make_dirs.h"

#include <sys/stat.h>

#include <cerrno>

#include "path.h"

namespace fs {
namespace {

bool IsDirectory(const std::string& path, bool follow_link) {
  struct stat st {};
  const int got = follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return got == 0 && S_ISDIR(st.st_mode);
}

errors::Status MakeDirsFrom(const std::string& dir, mode_t mode, bool follow_link,
                            const MakeDirsOptions& options) {
  struct stat st {};
  if ((follow_link ? ::stat(dir.c_str(), &st) : ::lstat(dir.c_str(), &st)) == 0) {
    if (S_ISDIR(st.st_mode)) return errors::Ok();
    return errors::SysError("mkdir", dir, ENOTDIR);
  }

  // Parent first; the root and the working directory are there already.
  if (const std::string parent = DirName(dir); parent != "/" && parent != ".") {
    if (auto made = MakeDirsFrom(parent, mode, true, options); !made.ok()) return made;
  }

  if (::mkdir(dir.c_str(), mode) != 0) {
    int err = errno;
    // Someone else may have made it meanwhile.
    if (IsDirectory(dir, follow_link)) return errors::Ok();
    return errors::SysError("mkdir", dir, err);
  }
  return options.on_made ? options.on_made(dir) : errors::Ok();
}

}  // namespace

errors::Status MakeDirs(const std::string& dir, mode_t mode, const MakeDirsOptions& options) {
  return MakeDirsFrom(dir, mode, options.follow_last_link, options);
}

}  // namespace fs
