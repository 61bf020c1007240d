/*
 * Checks Sha256 against known digests and shows the result does not depend on how the input is
 * split into Update calls.
 */
#include "sha256.h"

#include <gtest/gtest.h>

namespace updater {
namespace {

TEST(Sha256, MatchesKnownDigestsWhateverThePieces) {
  // No pieces hashes empty input, and "a", "", "bc" must give the digest of "abc", so empty pieces
  // add nothing.
  struct Case {
    std::vector<std::string> pieces;
    std::string want;
  } cases[] = {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {{"abc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{"a", "", "bc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"},
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {{std::string(1'000'000, 'a')},
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Sha256 digest;
    for (const std::string& piece : c.pieces) ASSERT_TRUE(digest.Update(piece).ok());
    // Called once on each fresh object, since HexDigest ends the digest.
    auto hex = digest.HexDigest();
    ASSERT_TRUE(hex.ok());
    EXPECT_EQ(hex.value(), c.want);
  }
}

}  // namespace
}  // namespace updater
