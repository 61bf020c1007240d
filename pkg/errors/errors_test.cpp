#include "errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace errors {
namespace {

TEST(Errors, WrapShowsCauseAfterOwnWordsAndKeepsIt) {
  Error inner("exit status 3");
  Error outer = Error::Wrap("failed to unmount", inner);
  Error top = Error::Wrap("Warning", outer);
  EXPECT_EQ(top.message(), "Warning: failed to unmount: exit status 3");
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_EQ(top.cause()->message(), "failed to unmount: exit status 3");
  ASSERT_NE(top.cause()->cause(), nullptr);
  EXPECT_EQ(top.cause()->cause()->message(), "exit status 3");
  EXPECT_EQ(inner.cause(), nullptr);
}

TEST(Errors, SystemTextsNameOperationPathsAndLowerCaseReason) {
  EXPECT_EQ(SysError("open", "/x/y", EACCES).message(), "open /x/y: permission denied");
  EXPECT_EQ(SysError("rename", "/a", "/a.backup", EEXIST).message(),
            "rename /a /a.backup: file exists");
  EXPECT_EQ(SysError("mkdir", "/p", ENOTDIR).message(), "mkdir /p: not a directory");
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
}

TEST(Errors, ResultHoldsValueOrError) {
  Result<std::string> good(std::string("/Volumes/App"));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), "/Volumes/App");
  Result<std::string> bad(Error("no .app bundle found in DMG"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "no .app bundle found in DMG");
  Status done = Ok();
  EXPECT_TRUE(done.ok());
  Status failed = Error("x");
  EXPECT_FALSE(failed.ok());
}

TEST(ErrorsDeathTest, AskingForTheSideNotHeldEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Result<int> bad(Error("x"));
  EXPECT_DEATH((void)bad.value(), "errors: value\\(\\) of a result that holds an error");
  const Result<int>& const_bad = bad;
  EXPECT_DEATH((void)const_bad.value(), "errors: value\\(\\) of a result that holds an error");
  Result<int> good(7);
  EXPECT_DEATH((void)good.error(), "errors: error\\(\\) of a result that holds a value");
  Status done = Ok();
  EXPECT_DEATH((void)done.error(), "errors: error\\(\\) of a success");
}

}  // namespace
}  // namespace errors
