// Bringing a tree that a copy writes to stable storage, so that the copy
// reports success only once a power cut can no longer take its files away.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "errors/errors.h"
#include "sys/unique_fd.h"

namespace fs {

class TreeFlush {
 public:
  // Call before the copy makes anything of the tree whose root is `root`.
  static errors::Result<TreeFlush> Begin(const std::string& root);

  // `fd` holds the whole content of the regular file `path`; call it before
  // the file is closed.
  errors::Status FileWritten(int fd, const std::string& path);
  // Directory `path` was made by the copy.
  void DirMade(const std::string& path);
  // Returns once every file and directory reported, and the tree's entry in
  // the directory above it, is on stable storage.
  errors::Status Finish();

 private:
  TreeFlush(sys::UniqueFd parent_fd, std::string parent)
      : parent_fd_(std::move(parent_fd)), parent_(std::move(parent)) {}

  sys::UniqueFd parent_fd_;
  std::string parent_;
  std::vector<std::string> dirs_;  // made, where each must be flushed on its own
};

}  // namespace fs
