// Bringing a tree that a copy writes to stable storage, so that the copy
// reports success only once a power cut can no longer take its files away.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "errors/errors.h"
#include "sys/unique_fd.h"

namespace fs {

class TreeFlush {
 public:
  // Where the file system is flushed once at the end, a file of this size
  // or more starts its write-back as soon as it is written.
  static constexpr off_t kEarlyWriteBack = 1024 * 1024;

  // Call before the copy makes anything of the tree whose root is `root`.
  static errors::Result<TreeFlush> Begin(const std::string& root);

  // `fd` holds the whole content, `size` bytes, of the regular file `path`;
  // call it before the file is closed.
  errors::Status FileWritten(int fd, const std::string& path, off_t size);
  // Directory `path` was made by the copy; call it before anything is made
  // inside it.
  void DirMade(const std::string& path);
  // Returns once every file and directory reported, and the tree's entry in
  // the directory above it, is on stable storage.
  errors::Status Finish();

 private:
  TreeFlush(sys::UniqueFd parent_fd, std::string parent)
      : parent_fd_(std::move(parent_fd)), parent_(std::move(parent)) {}

  // While parent_fd_ is missing: take the directory `path` just made, or a
  // copy of `fd`, open on the file `path`, in its place when it can be had.
  void KeepFirstDir(const std::string& path);
  void KeepFirstFile(int fd, const std::string& path);

  // The directory above the tree, opened before the copy starts. A folder
  // that may be written and searched but not read (mode 0311) cannot be
  // opened; then it is the first entry of the tree that the copy made and
  // could open, and invalid until there is one (KeepFirstDir, KeepFirstFile).
  sys::UniqueFd parent_fd_;
  std::string parent_;
  std::vector<std::string> dirs_;  // made, where each must be flushed on its own
};

}  // namespace fs
