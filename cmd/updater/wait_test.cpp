#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "errors/testing/error_text.h"
#include "logger/testing/log_capture.h"
#include "process/process.h"
#include "steps.h"
#include "testing/reaped_child.h"

namespace updater {
namespace {

using std::chrono::seconds;
using namespace errors::testing;
using namespace logger::testing;
using namespace updater::testing;

// Counts the pauses and, unless `record_only`, really pauses. `before_pause`,
// when set, runs at the start of each pause with its number (1 for the first).
struct CountingSleeper {
  int count = 0;
  bool all_one_second = true;
  bool record_only = false;
  std::function<void(int)> before_pause;
  // The program's wait, pausing through this.
  WaitConfig config() {
    WaitConfig wait;
    wait.sleep = [this](std::chrono::nanoseconds pause) {
      ++count;
      all_one_second = all_one_second && pause == seconds(1);
      if (before_pause) before_pause(count);
      if (!record_only) std::this_thread::sleep_for(pause);
    };
    return wait;
  }
};

// Ends the child and waits until it is reaped, so the next probe finds it gone.
void EndAndReap(pid_t target, const ReapedChild& child) {
  ::kill(target, SIGKILL);
  while (!child.reaped()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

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
    EXPECT_EQ(ErrorText(waitForProcessExit(c.pid, sleeps.config())), "ok");
    EXPECT_EQ(sleeps.count, 0);  // gone at the first probe
    ExpectWaitLines(logs, c.pid);
  }
}

TEST(WaitForProcessExit, SeesAnExitAtTheNextProbe) {
  // The child ends during the third pause: probes one to three find it, the
  // fourth does not.
  ReapedChild child({"sleep", "300"});
  ASSERT_GT(child.pid(), 0);
  LogCapture logs;
  CountingSleeper sleeps;
  sleeps.before_pause = [&](int pause) {
    if (pause == 3) EndAndReap(child.pid(), child);
  };
  EXPECT_EQ(ErrorText(waitForProcessExit(child.pid(), sleeps.config())), "ok");
  EXPECT_EQ(sleeps.count, 3);
  EXPECT_TRUE(sleeps.all_one_second);
  ExpectWaitLines(logs, child.pid());
}

TEST(WaitForProcessExit, GivesUpAfterThirtyProbes) {
  // What counts is the number and length of the pauses, not the clock: they
  // are recorded, not waited out.
  ReapedChild child({"sleep", "300"});
  ASSERT_GT(child.pid(), 0);
  LogCapture logs;
  CountingSleeper sleeps;
  sleeps.record_only = true;
  errors::Status st = waitForProcessExit(child.pid(), sleeps.config());

  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "timeout waiting for process " + std::to_string(child.pid()) + " to exit");
  // 30 probes, each followed by a one-second pause.
  EXPECT_EQ(sleeps.count, 30);
  EXPECT_TRUE(sleeps.all_one_second);
  EXPECT_EQ(logs.size(), 1u);  // only "Waiting for process ..."
  EXPECT_EQ(kill(child.pid(), 0), 0);
}

TEST(WaitForProcessExit, NegativeIdsNameAProcessGroup) {
  // The group exists at the first probe and is gone at the second; an ID
  // treated like -1 would return at once.
  ReapedChild leader({"sleep", "300"}, /*own_group=*/true);
  ASSERT_GT(leader.pid(), 0);
  const std::int64_t group = -static_cast<std::int64_t>(leader.pid());
  LogCapture logs;
  CountingSleeper sleeps;
  sleeps.before_pause = [&](int pause) {
    if (pause == 1) EndAndReap(static_cast<pid_t>(group), leader);
  };
  EXPECT_EQ(ErrorText(waitForProcessExit(group, sleeps.config())), "ok");
  EXPECT_EQ(sleeps.count, 1);
  ExpectWaitLines(logs, group);
}

TEST(WaitForProcessExit, AnotherUsersProcessCountsAsGone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the step as another user";
  // A process of root's, probed by the step running as an unused user ID.
  ReapedChild target({"sleep", "60"});
  ASSERT_GT(target.pid(), 0);
  process::RunOutput got =
      process::RunCombinedOutput("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                             WAIT_TEST_DRIVER, std::to_string(target.pid())});
  EXPECT_EQ(ErrorText(got.status), "ok") << got.output;
  EXPECT_NE(got.output.find("Process " + std::to_string(target.pid()) + " has exited"),
            std::string::npos)
      << got.output;
  // It was never gone: the probe failed for want of permission.
  EXPECT_EQ(kill(target.pid(), 0), 0);
}

}  // namespace
}  // namespace updater
