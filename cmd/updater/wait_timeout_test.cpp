// The 30-probe timeout: the sleeper records each pause without waiting it
// out, so the count and length of the pauses are checked, not the clock.
#include <signal.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "steps.h"
#include "testing/test_support.h"
#include "wait.h"
#include "wait_test_child.h"

namespace updater {
namespace {

using test_support::LogCapture;
using test_support::ReapedChild;

TEST(WaitForProcessExit, GivesUpAfterThirtyProbes) {
  ReapedChild child({"sleep", "300"});
  ASSERT_GT(child.pid(), 0);
  LogCapture logs;
  int sleeps = 0;
  bool all_one_second = true;
  errors::Status st =
      WaitForProcessExitWith(child.pid(), [&](std::chrono::nanoseconds pause) {
        ++sleeps;
        all_one_second = all_one_second && pause == std::chrono::seconds(1);
      });

  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "timeout waiting for process " + std::to_string(child.pid()) + " to exit");
  // 30 probes, each followed by a one-second sleep.
  EXPECT_EQ(sleeps, 30);
  EXPECT_TRUE(all_one_second);
  EXPECT_EQ(logs.size(), 1u);  // only "Waiting for process ..."
  EXPECT_EQ(kill(child.pid(), 0), 0);
}

}  // namespace
}  // namespace updater
