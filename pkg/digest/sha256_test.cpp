#include "sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace digest {
namespace {

// `size` bytes of 'a' in pieces of `piece` bytes (the last one shorter).
std::vector<std::string> Split(std::size_t size, std::size_t piece) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < size; at += piece) {
    pieces.emplace_back(std::min(piece, size - at), 'a');
  }
  return pieces;
}

TEST(Sha256, MatchesKnownDigestsWhateverThePieces) {
  const std::string kMillionA = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::string want;
  } cases[] = {
      {"nothing", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", {"abc"}, kAbc},
      {"abc with an empty piece", {"a", "", "bc"}, kAbc},
      {"two blocks",
       {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"},
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a's at once", Split(1'000'000, 1'000'000), kMillionA},
      // A piece size that no block boundary shares.
      {"a million a's in odd pieces", Split(1'000'000, 4097), kMillionA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sha256 digest;
    for (const std::string& piece : c.pieces) ASSERT_TRUE(digest.Update(piece).ok());
    auto hex = digest.HexDigest();
    ASSERT_TRUE(hex.ok());
    EXPECT_EQ(hex.value(), c.want);
  }
}

TEST(Sha256, RefusesWorkAfterTheDigest) {
  Sha256 digest;
  ASSERT_TRUE(digest.Update("abc").ok());
  ASSERT_TRUE(digest.HexDigest().ok());
  EXPECT_FALSE(digest.Update("more").ok());
  EXPECT_FALSE(digest.HexDigest().ok());
}

}  // namespace
}  // namespace digest
