#include "path.h"

#include <gtest/gtest.h>

namespace fs {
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

TEST(DirNameAndBaseName, SplitAtTheLastElement) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
  } cases[] = {
      {"", ".", ""},           {"file", ".", "file"},
      {"/", "/", ""},          {"/file", "/", "file"},
      {"//file", "/", "file"}, {"a/b", "a", "b"},
      {"a//b", "a", "b"},      {"/a/b/c.log", "/a/b", "c.log"},
      {"a/b/", "a", ""},       {"a/b//", "a", ""},
      {"./x", ".", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirName(c.path), c.dir) << c.path;
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
  }
}

}  // namespace
}  // namespace fs
