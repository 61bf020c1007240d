#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "process.h"
#include "steps.h"
#include "test_support.h"
#include "wait.h"
#include "wait_test_child.h"

namespace updater {
namespace {

using std::chrono::seconds;

// Really pauses, and counts the pauses.
struct CountingSleeper {
  int count = 0;
  bool all_one_second = true;
  Sleeper sleeper() {
    return [this](std::chrono::nanoseconds pause) {
      ++count;
      all_one_second = all_one_second && pause == seconds(1);
      std::this_thread::sleep_for(pause);
    };
  }
};
using test_support::ErrorText;
using test_support::LogCapture;
using test_support::ReapedChild;

void ExpectWaitLines(const LogCapture& logs, std::int64_t pid) {
  EXPECT_EQ(logs.Matching("Waiting for process " + std::to_string(pid) + " to exit...").size(), 1u);
  EXPECT_EQ(logs.Matching("Process " + std::to_string(pid) + " has exited").size(), 1u);
  EXPECT_EQ(logs.size(), 2u);
}

TEST(WaitForProcessExit, IdsThatNameNoProcessAreGoneAtOnce) {
  pid_t gone;
  {
    ReapedChild child({"true"});
    ASSERT_GT(child.pid(), 0);
    gone = child.pid();
  }  // reaped here
  // Each of these would keep the step probing for 30 s if it were sent to
  // the kill call as a live target: -1 reaches every process this test may
  // signal, and the two large values, cut to 32 bits, would be -1 and 1.
  struct Case {
    const char* name;
    std::int64_t pid;
  } cases[] = {
      {"process that is gone", gone},
      {"-1", -1},
      {"-1 in 32 bits", 4294967295LL},
      {"1 in 32 bits", 4294967297LL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    CountingSleeper sleeps;
    EXPECT_EQ(ErrorText(WaitForProcessExitWith(c.pid, sleeps.sleeper())), "ok");
    EXPECT_EQ(sleeps.count, 0);  // gone at the first probe
    ExpectWaitLines(logs, c.pid);
  }
}

TEST(WaitForProcessExit, SeesAnExitAtTheNextProbe) {
  // The child ends 2.5 s after the first probe: probes at 0, 1 and 2 s find
  // it, the fourth (after three one-second sleeps) does not.
  ReapedChild child({"sleep", "2.5"});
  ASSERT_GT(child.pid(), 0);
  LogCapture logs;
  CountingSleeper sleeps;
  EXPECT_EQ(ErrorText(WaitForProcessExitWith(child.pid(), sleeps.sleeper())), "ok");
  EXPECT_EQ(sleeps.count, 3);
  EXPECT_TRUE(sleeps.all_one_second);
  EXPECT_TRUE(child.reaped());
  ExpectWaitLines(logs, child.pid());
}

TEST(WaitForProcessExit, NegativeIdsNameAProcessGroup) {
  // The group exists at the first probe, so at least one sleep passes before
  // the step sees it gone; an ID treated like -1 would return at once.
  ReapedChild leader({"sleep", "1.2"}, /*own_group=*/true);
  ASSERT_GT(leader.pid(), 0);
  LogCapture logs;
  CountingSleeper sleeps;
  EXPECT_EQ(ErrorText(WaitForProcessExitWith(-static_cast<std::int64_t>(leader.pid()),
                                             sleeps.sleeper())),
            "ok");
  EXPECT_GE(sleeps.count, 1);
  ExpectWaitLines(logs, -static_cast<std::int64_t>(leader.pid()));
}

TEST(WaitForProcessExit, AnotherUsersProcessCountsAsGone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the step as another user";
  // A process of root's, probed by the step running as an unused user ID.
  ReapedChild target({"sleep", "60"});
  ASSERT_GT(target.pid(), 0);
  RunOutput got = RunCombinedOutput(
      "setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", WAIT_TEST_DRIVER,
                  std::to_string(target.pid())});
  EXPECT_EQ(ErrorText(got.status), "ok") << got.output;
  EXPECT_NE(got.output.find("Process " + std::to_string(target.pid()) + " has exited"),
            std::string::npos)
      << got.output;
  // It was never gone: the probe failed for want of permission.
  EXPECT_EQ(kill(target.pid(), 0), 0);
}

}  // namespace
}  // namespace updater
