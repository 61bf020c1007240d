#include "path_join.h"

#include <gtest/gtest.h>

namespace updater {
namespace {

TEST(CleanPath, LexicalRules) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"a//b///c", "a/b/c"},
      {"./a/./b/.", "a/b"},
      {".", "."},
      {"a/..", "."},
      {"a/b/../c", "a/c"},
      {"../a", "../a"},
      {"../../a/../b", "../../b"},
      {"a/../../b", "../b"},
      {"/../a", "/a"},
      {"/..", "/"},
      {"/a/b/../../..", "/"},
      {"/Volumes/My App/", "/Volumes/My App"},
      {"a/b/..c", "a/b/..c"},
      {"..a", "..a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.want);
  }
}

TEST(JoinPath, SkipsEmptyElementsAndCleans) {
  EXPECT_EQ(JoinPath({"/Volumes/App", "New.app"}), "/Volumes/App/New.app");
  EXPECT_EQ(JoinPath({"/Applications/My.app/", "."}), "/Applications/My.app");
  EXPECT_EQ(JoinPath({"", "a", "", "b"}), "a/b");
  EXPECT_EQ(JoinPath({"a", "../.."}), "..");
  EXPECT_EQ(JoinPath({"", ""}), "");
  EXPECT_EQ(JoinPath({}), "");
  EXPECT_EQ(JoinPath({"/", "x"}), "/x");
}

}  // namespace
}  // namespace updater
