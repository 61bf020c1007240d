// Copying an application bundle's tree: directories, regular files and
// symbolic links. Directories and files get their source's permission bits
// (less the file-creation mask) and extended attributes; owners and times
// are not copied.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "errors/errors.h"

namespace fs {

class TreeFlush;

// The size of the one buffer a tree copy moves file content through: small
// enough to stay in a core's cache while the data passes through it, large
// enough that system calls cost little.
inline constexpr size_t kCopyBufferSize = 64 * 1024;

// Asked before each entry and each buffer of a copy: an error (a stop that
// was asked for) ends the copy with that error. Empty: the copy never stops.
using StopCheck = std::function<errors::Status()>;

// That buffer, aligned to a 4 KiB page, so that its place within a page does
// not depend on what was allocated before it.
struct alignas(4096) CopyBuffer {
  char bytes[kCopyBufferSize];
};

// Copies `src_root` and everything below it to `dst_root`, depth first, each
// directory's names in byte order; stops at the first error and returns it.
// Entries already copied stay where they are. `stop` is asked before each
// entry and each buffer, and its error ends the copy.
// Directories and regular files get their source's extended attributes
// (CopyXattrs). Success is returned only once the new tree is on stable
// storage.
errors::Status copyDir(const std::string& src_root, const std::string& dst_root,
                       const StopCheck& stop = {});

// Recreates the link at `src` as `dst` with the same target text, replacing
// a file, link or empty directory at `dst`.
errors::Status copySymlink(const std::string& src, const std::string& dst);

// Copies the content and extended attributes of the regular file `src` to
// `dst`, creating `dst` with `mode` (less the file-creation mask) or
// truncating it when it exists. Anything but a regular file at `src` is
// refused rather than waited on. `stop` as for copyDir.
errors::Status copyFile(const std::string& src, const std::string& dst, mode_t mode,
                        const StopCheck& stop = {});
// The same, moving the content through `buffer`, so a caller copying many
// files can use one buffer for all of them, and handing the finished file to
// `flush` before it is closed.
errors::Status copyFile(const std::string& src, const std::string& dst, mode_t mode,
                        std::span<char> buffer, TreeFlush* flush, const StopCheck& stop);

}  // namespace fs
