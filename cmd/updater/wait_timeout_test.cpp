// The 30-probe timeout takes 30 s, so it lives apart under the label "slow".
#include <signal.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "process_test_support.h"
#include "steps.h"
#include "wait_test_child.h"

namespace updater {
namespace {

using test_support::LogCapture;
using test_support::ReapedChild;

TEST(WaitForProcessExit, GivesUpAfterThirtyProbes) {
  ReapedChild child({"sleep", "300"});
  ASSERT_GT(child.pid(), 0);
  LogCapture logs;
  auto start = std::chrono::steady_clock::now();
  errors::Status st = waitForProcessExit(child.pid());
  auto elapsed = std::chrono::steady_clock::now() - start;

  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "timeout waiting for process " + std::to_string(child.pid()) + " to exit");
  // 30 probes, each followed by a one-second sleep.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 30);
  EXPECT_EQ(logs.size(), 1u);  // only "Waiting for process ..."
  EXPECT_EQ(kill(child.pid(), 0), 0);
}

}  // namespace
}  // namespace updater
