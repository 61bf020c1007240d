// A rename that never replaces what stands at the new name.
#pragma once

#include <string>

#include "errors/errors.h"

namespace fs {

// Renames `from` to `to`, unless anything (a file, a link, a directory)
// stands at `to`: then it fails with "rename FROM TO: file exists" and
// nothing changes. Otherwise the system's rename rules apply.
errors::Status RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace fs
