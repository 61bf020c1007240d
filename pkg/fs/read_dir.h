// Listing a directory's entries.
#pragma once

#include <dirent.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "errors/errors.h"
#include "sys/unique_fd.h"

namespace fs {

// An open directory whose entries are read in one go, closed when the value
// goes away.
class DirStream {
 public:
  // Takes over `fd`, open on the directory `path` (named in errors). Fails
  // with "open PATH: reason"; `fd` is closed then too.
  static errors::Result<DirStream> Open(sys::UniqueFd fd, std::string path);

  // The directory's descriptor, for calls relative to it; valid while the
  // value lives.
  int fd() const { return ::dirfd(stream_.get()); }

  // Appends the name of every entry except "." and "..", hidden ones
  // included, in the order the system gives them. Reads all before the
  // caller changes anything: removing entries while reading may make the
  // reading skip some. Fails with "readdir PATH: reason"; the names read
  // until then stay in `names`. Call once.
  errors::Status ReadNames(std::vector<std::string>& names);

 private:
  DirStream(DIR* stream, std::string path) : stream_(stream, ::closedir), path_(std::move(path)) {}

  std::unique_ptr<DIR, int (*)(DIR*)> stream_;
  std::string path_;
};

// The names of every entry in `dir` except "." and "..", hidden ones included,
// in ascending byte order. Errors read "open DIR: reason" or
// "readdir DIR: reason"; nothing read before a failure is given.
errors::Result<std::vector<std::string>> ReadDirSorted(const std::string& dir);

}  // namespace fs
