// Listing a directory's entries.
#pragma once

#include <string>
#include <vector>

#include "errors/errors.h"

namespace fs {

// The names of every entry in `dir` except "." and "..", hidden ones included,
// in ascending byte order. Errors read "open DIR: reason" or
// "readdir DIR: reason"; nothing read before a failure is given.
errors::Result<std::vector<std::string>> ReadDirSorted(const std::string& dir);

}  // namespace fs
