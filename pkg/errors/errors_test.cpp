#include "errors.h"

#include <cerrno>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace errors
