#include "full_sync.h"

#include <cerrno>

namespace fs {

bool FullSyncUnsupported(int err) {
  return err == ENOTSUP || err == EINVAL || err == ENOTTY;
}

}  // namespace fs
