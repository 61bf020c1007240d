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

// A caller decides on the kind, so a wrapper must keep its cause's kind
// however deep the cause lies.
TEST(Errors, KindIsSetWhereMadeAndKeptByWrappers) {
  Error busy("hdiutil: detach failed - Resource busy", Kind::kBusy);
  EXPECT_EQ(Error("plain").kind(), Kind::kOther);
  EXPECT_EQ(Error::Wrap("failed to unmount", busy).kind(), Kind::kBusy);
  EXPECT_EQ(Error::WithCause("failed to mount DMG: x\nOutput: y", busy).kind(), Kind::kBusy);
  EXPECT_EQ(Error::Wrap("outer", Error::Wrap("inner", busy)).kind(), Kind::kBusy);

  struct Case {
    int errnum;
    Kind want;
  };
  const Case cases[] = {
      {ENOENT, Kind::kNotFound},        {EBUSY, Kind::kBusy},
      {ETIMEDOUT, Kind::kTimedOut},     {ECONNRESET, Kind::kTransport},
      {ECONNREFUSED, Kind::kTransport}, {EPIPE, Kind::kTransport},
      {EACCES, Kind::kOther},           {EEXIST, Kind::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ErrnoText(c.errnum));
    EXPECT_EQ(SysError("open", "/x", c.errnum).kind(), c.want);
    EXPECT_EQ(SysError("rename", "/a", "/b", c.errnum).kind(), c.want);
  }
  EXPECT_STREQ(KindName(Kind::kTimedOut), "timed out");
  EXPECT_STREQ(KindName(Kind::kNotFound), "not found");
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
  // The error's own text comes along, so the abort says what went wrong.
  Result<int> bad(Error("open /x: permission denied"));
  EXPECT_DEATH((void)bad.value(),
               "errors: value\\(\\) of a result that holds an error: open /x: permission denied");
  const Result<int>& const_bad = bad;
  EXPECT_DEATH((void)const_bad.value(),
               "errors: value\\(\\) of a result that holds an error: open /x: permission denied");
  Result<int> good(7);
  EXPECT_DEATH((void)good.error(), "errors: error\\(\\) of a result that holds a value");
  Status done = Ok();
  EXPECT_DEATH((void)done.error(), "errors: error\\(\\) of a success");
}

}  // namespace
}  // namespace errors
