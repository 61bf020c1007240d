// Opening the log file, which usually lives in a directory that anybody can
// write to.
#pragma once

#include <sys/types.h>

#include <string>

#include "errors/errors.h"
#include "sys/unique_fd.h"

namespace logger {

// Opens `path` write-only with `flags` added (O_APPEND, O_CREAT, ...) and
// `mode` for a new file, and gives it only when it is a regular file with a
// single link: never through a symbolic link, never waiting on a named pipe
// or a device, and never into a file that is also reachable under another
// name. A refusal reads "open PATH: not a regular file" or
// "open PATH: file has N links"; a failed open reads "open PATH: reason".
errors::Result<sys::UniqueFd> OpenLogFile(const std::string& path, int flags, mode_t mode = 0);

}  // namespace logger
