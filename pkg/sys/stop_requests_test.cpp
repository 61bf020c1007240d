#include "stop_requests.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "copy_tree.h"
#include "test_tree.h"

namespace updater {
namespace {

using test_support::Exists;
using test_support::MakeBundle;
using test_support::ReadFile;
using test_support::ScopedTempDir;
using test_support::WriteFile;

struct Case {
  int sig;
  const char* text;
};
const Case kCases[] = {
    {SIGHUP, "stopped by SIGHUP"},
    {SIGINT, "stopped by SIGINT"},
    {SIGTERM, "stopped by SIGTERM"},
};

TEST(StopRequests, NotedRequestStopsTheCopyBeforeItsNextEntryOrBuffer) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ScopedTempDir tmp;
    MakeBundle(tmp / "New.app", "new");
    WriteFile(tmp / "file", "content");
    {
      StopRequests stops;
      ASSERT_TRUE(StopCheck().ok());
      ASSERT_EQ(::raise(c.sig), 0);  // the process goes on

      errors::Status st = StopCheck();
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), c.text);
      st = copyDir(tmp / "New.app", tmp / "App.app");
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), c.text);
      EXPECT_FALSE(Exists(tmp / "App.app"));
      st = copyFile(tmp / "file", tmp / "copy", 0644);
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), c.text);
      EXPECT_EQ(ReadFile(tmp / "copy"), "");
      stops.Forget();
    }
    EXPECT_TRUE(StopCheck().ok());
  }
}

TEST(StopRequests, RequestNobodyActedOnTakesEffectWhenTheyEnd) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EXIT(
        {
          {
            StopRequests stops;
            ::raise(c.sig);
            if (!StopCheck().ok()) std::fputs("noted\n", stderr);
          }
          std::_Exit(0);
        },
        ::testing::KilledBySignal(c.sig), "^noted\n$");
  }
}

TEST(StopRequests, IgnoredSignalStaysIgnored) {
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        {
          StopRequests stops;
          ::raise(SIGHUP);
          if (!StopCheck().ok()) std::_Exit(1);
        }
        struct sigaction now {};
        ::sigaction(SIGHUP, nullptr, &now);
        std::_Exit(now.sa_handler == SIG_IGN ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(StopRequests, OutsideThemTheSignalsKeepTheirUsualEffect) {
  EXPECT_TRUE(StopCheck().ok());
  EXPECT_EXIT(
      {
        { StopRequests stops; }
        ::raise(SIGTERM);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace updater
