// Whether a volume turned down the request to write its drive's cache to the
// medium (F_FULLFSYNC on macOS), as opposed to failing it.
#pragma once

namespace fs {

// True for the errors with which a file system that has no such request
// answers it: ENOTSUP and EINVAL (network volumes), ENOTTY (exFAT and some
// external drives). The plain flush is then all there is to ask.
bool FullSyncUnsupported(int err);

}  // namespace fs
