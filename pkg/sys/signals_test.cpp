#include "signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "unique_fd.h"

namespace sys {
namespace {

struct Case {
  int sig;
  const char* text;
};
const Case kCases[] = {
    {SIGHUP, "stopped by SIGHUP"},
    {SIGINT, "stopped by SIGINT"},
    {SIGTERM, "stopped by SIGTERM"},
};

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

TEST(IgnoreBrokenPipes, WriteToAPipeWithoutReaderFailsInsteadOfEndingTheProcess) {
  EXPECT_EXIT(
      {
        IgnoreBrokenPipes();
        UniqueFd read_end;
        UniqueFd write_end;
        if (!MakePipe(read_end, write_end).ok()) std::_Exit(1);
        read_end.Reset();
        const WriteResult written = WriteAll(write_end.get(), "x");
        std::_Exit(written.errnum == EPIPE ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sys
