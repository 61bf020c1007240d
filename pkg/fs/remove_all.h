// Recursive removal that never follows symbolic links.
#pragma once

#include <string>

namespace fs {

// Removes `path` and everything below it, best effort: a symbolic link is
// removed, never followed; a directory the process owns but may not list or
// change is given the owner's permissions first. Failures are ignored, and
// whatever could not be removed stays.
void RemoveAll(const std::string& path);

}  // namespace fs
