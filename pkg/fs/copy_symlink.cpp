#include <unistd.h>

#include <cerrno>
#include <string>

#include "copy_tree.h"
#include "sys/eintr.h"

namespace fs {
namespace {

// The link's target text, whatever its length.
errors::Result<std::string> ReadLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return errors::SysError("readlink", path, errno);
    // A full buffer may mean a cut-off target: try again with more room.
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

errors::Status copySymlink(const std::string& src, const std::string& dst) {
  errors::Result<std::string> target = ReadLink(src);
  if (!target.ok()) return errors::Error::Wrap("failed to read symlink " + src, target.error());

  // Whatever stands there goes first; symlink() never replaces an entry.
  if (::unlink(dst.c_str()) != 0 && (errno == EISDIR || errno == EPERM)) {
    (void)::rmdir(dst.c_str());
  }

  if (sys::RetryOnEintr([&] { return ::symlink(target.value().c_str(), dst.c_str()); }) != 0) {
    errors::Error cause = errors::SysError("symlink", target.value(), dst, errno);
    return errors::Error::Wrap("failed to create symlink " + dst + " -> " + target.value(), cause);
  }
  return errors::Ok();
}

}  // namespace fs
