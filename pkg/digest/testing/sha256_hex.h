// The SHA-256 of bytes, for tests' expectations.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "digest/sha256.h"

namespace digest::testing {

// The SHA-256 of `bytes` in lower-case hex, through the updater's own digest.
inline std::string Sha256Hex(std::string_view bytes) {
  digest::Sha256 digest;
  EXPECT_TRUE(digest.Update(bytes).ok());
  return digest.HexDigest().value();
}

}  // namespace digest::testing
