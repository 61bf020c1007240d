#include "read_dir.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include "sys/unique_fd.h"

namespace fs {

errors::Result<std::vector<std::string>> ReadDirSorted(const std::string& dir) {
  // open + fdopendir rather than opendir, to have the descriptor close-on-exec
  // on every platform.
  sys::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errors::SysError("open", dir, errno);
  DIR* stream = ::fdopendir(fd.get());
  if (stream == nullptr) return errors::SysError("open", dir, errno);
  fd.Release();  // the stream owns it now
  std::unique_ptr<DIR, int (*)(DIR*)> owned(stream, ::closedir);

  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) return errors::SysError("readdir", dir, errno);
      break;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // std::string compares as unsigned bytes, which is the order wanted.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace fs
