// Directory creation for the log file's location.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "errors/errors.h"

namespace logger {

// The directory part of `path`: everything before its last "/", "/" for a
// file in the root, "." when there is no "/".
std::string DirName(std::string_view path);

// The part of `path` after its last "/" (the whole path when it has none).
std::string_view BaseName(std::string_view path);

// Creates `dir` and every missing parent with `mode` (before the umask). An
// existing directory is success; an existing non-directory fails with
// "mkdir <path>: not a directory".
errors::Status MakeDirs(const std::string& dir, mode_t mode);

}  // namespace logger
