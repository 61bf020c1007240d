#include "read_dir.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

namespace fs {

errors::Result<DirStream> DirStream::Open(sys::UniqueFd fd, std::string path) {
  DIR* stream = ::fdopendir(fd.get());
  if (stream == nullptr) return errors::SysError("open", path, errno);
  fd.Release();  // the stream owns it now
  return DirStream(stream, std::move(path));
}

errors::Status DirStream::ReadNames(std::vector<std::string>& names) {
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(stream_.get());
    if (entry == nullptr) {
      if (errno != 0) return errors::SysError("readdir", path_, errno);
      return errors::Ok();
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

errors::Result<std::vector<std::string>> ReadDirSorted(const std::string& dir) {
  // open + fdopendir rather than opendir, to have the descriptor close-on-exec
  // on every platform.
  sys::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errors::SysError("open", dir, errno);
  errors::Result<DirStream> stream = DirStream::Open(std::move(fd), dir);
  if (!stream.ok()) return stream.error();
  std::vector<std::string> names;
  if (auto read = stream.value().ReadNames(names); !read.ok()) return read.error();
  // std::string compares as unsigned bytes, which is the order wanted.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace fs
