// Directory creation: a directory with every missing parent.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "errors/errors.h"

namespace fs {

struct MakeDirsOptions {
  // Whether a symbolic link at `dir` itself that leads to a directory counts
  // as the directory. Parents are always reached through links (/tmp is one
  // on macOS); a copy's own destinations never are.
  bool follow_last_link = true;
  // Called with each directory this call made, parents first, right after
  // it is made; an error from it ends the call.
  std::function<errors::Status(const std::string& made)> on_made;
};

// Creates `dir` and every missing parent with `mode` (before the umask). An
// existing directory is success and keeps its mode; an existing
// non-directory fails with "mkdir <path>: not a directory".
errors::Status MakeDirs(const std::string& dir, mode_t mode, const MakeDirsOptions& options = {});

}  // namespace fs
