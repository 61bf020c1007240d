#include "full_sync.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace fs {
namespace {

TEST(FullSyncUnsupported, RefusalsOfTheRequestAloneAreNotFailures) {
  struct Case {
    int err;
    bool unsupported;
  } cases[] = {
      {ENOTSUP, true}, {EINVAL, true}, {ENOTTY, true}, {EIO, false},
      {ENOSPC, false}, {EBADF, false}, {EINTR, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FullSyncUnsupported(c.err), c.unsupported) << c.err;
  }
}

}  // namespace
}  // namespace fs
