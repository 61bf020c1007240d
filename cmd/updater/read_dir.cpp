#include "read_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace updater {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace

errors::Result<std::vector<std::string>> ReadDirSorted(const std::string& dir) {
  // open + fdopendir rather than opendir, to have the descriptor close-on-exec
  // on every platform.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errors::SysError("open", dir, errno);
  UniqueDir stream(::fdopendir(fd));
  if (!stream) {
    int err = errno;
    ::close(fd);
    return errors::SysError("open", dir, err);
  }

  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) return errors::SysError("readdirent", dir, errno);
      break;
    }
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  // std::string compares as unsigned bytes, which is the order wanted.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace updater
