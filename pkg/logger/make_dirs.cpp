/*
 * Splits paths into directory and base name, and creates a directory chain from the top down.
 * MakeDirs succeeds at once if the path is already a directory. Otherwise it finds the parent,
 * creates it first by calling itself, and then runs mkdir on the path.
 */
#include "make_dirs.h"

#include <sys/stat.h>

#include <cerrno>

namespace logger {

std::string DirName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // For "/x" the only slash is at index 0, so the parent is the root itself, not an empty string.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string_view BaseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

errors::Status MakeDirs(const std::string& dir, mode_t mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return errors::Ok();
    return errors::SysError("mkdir", dir, ENOTDIR);
  }

  // Parent first; trailing slashes do not make a parent.
  std::size_t end = dir.size();
  while (end > 1 && dir[end - 1] == '/') --end;
  // Trace for "a/b//c/": end drops to 6, the last slash is found at index 4, and parent_end trims
  // the extra slash back to 3, giving the parent "a/b".
  std::size_t slash = dir.rfind('/', end - 1);
  // A slash at index 0 means the parent is the root, so there is no recursion.
  if (slash != std::string::npos && slash > 0) {
    std::size_t parent_end = slash;
    while (parent_end > 1 && dir[parent_end - 1] == '/') --parent_end;
    if (auto st_parent = MakeDirs(dir.substr(0, parent_end), mode); !st_parent.ok()) {
      return st_parent;
    }
  }

  if (::mkdir(dir.c_str(), mode) != 0) {
    // Saved first because the stat call inside IsDirectory may overwrite errno.
    int err = errno;
    // Someone else may have made it meanwhile.
    if (IsDirectory(dir)) return errors::Ok();
    return errors::SysError("mkdir", dir, err);
  }
  return errors::Ok();
}

}  // namespace logger
