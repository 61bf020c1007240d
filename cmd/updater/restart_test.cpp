#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "errors/testing/error_text.h"
#include "fs/testing/cwd.h"
#include "fs/testing/files.h"
#include "fs/testing/temp_dir.h"
#include "fs/testing/tree.h"
#include "logger/testing/log_capture.h"
#include "process/process.h"
#include "process/testing/report_child.h"
#include "steps.h"
#include "sys/testing/env.h"

namespace updater {
namespace {

using namespace errors::testing;
using namespace fs::testing;
using namespace logger::testing;
using namespace process::testing;
using namespace sys::testing;

const std::string kMacosTools = MACOS_TOOLS_DIR;

// An unset PATH reads as empty, so the tools directory is then followed only by an empty entry.
std::string InheritedPath() {
  const char* path = std::getenv("PATH");
  return path == nullptr ? "" : path;
}

// A bundle whose executable (a copy of the test child) is named in its
// Info.plist the way a real one is.
void MakeBundle(const std::string& bundle, const std::string& executable_name) {
  WriteFile(bundle + "/Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n<dict>\n"
            "  <key>CFBundleIdentifier</key>\n  <string>com.example.demo</string>\n"
            "  <key>CFBundleExecutable</key>\n  <string>" +
                executable_name +
                "</string>\n"
                "</dict>\n</plist>\n",
            0644);
  CopyChild(bundle + "/Contents/MacOS/" + executable_name);
}

// Members initialise in declaration order, which matters here: report_ is built from tmp_, and
// report_env_ from report_.
class RestartAppTest : public ::testing::Test {
 protected:
  // The started child's report, once it has written it.
  ChildReport WaitForReport() {
    // The child runs on its own after restartApp returns, so its report is polled for; a missing
    // one fails and parses as empty.
    auto text = PollForFile(report_);
    EXPECT_TRUE(text) << "the started program wrote no report";
    return ParseReport(text.value_or(""));
  }

  // A restarted program gets the null device on descriptors 0, 1 and 2 and no other descriptor
  // left open.
  void ExpectNullStreamsOnly(const ChildReport& report) {
    EXPECT_EQ(report.fd[0], "null read");
    EXPECT_EQ(report.fd[1], "null write");
    EXPECT_EQ(report.fd[2], "null write");
    EXPECT_TRUE(report.open.empty()) << ::testing::PrintToString(report.open);
  }

  void ExpectLoggedRestart(const std::string& path) {
    EXPECT_EQ(logs_.Matching("Restarting app: " + path).size(), 1u);
    EXPECT_EQ(logs_.Matching("App restarted").size(), 1u);
    EXPECT_EQ(logs_.size(), 2u);
  }

  ScopedTempDir tmp_;
  std::string report_ = tmp_ / "report";
  ScopedEnv report_env_{"PROCESS_TEST_REPORT", report_};
  LogCapture logs_;
};

TEST_F(RestartAppTest, BundlePathStartsOpenWithThePathAsItsOnlyArgument) {
  // A recording `open` shows the exact argument list.
  CopyChild(tmp_ / "bin/open");
  // PATH holds only tmp/bin, so the recording copy is the only `open` that can be found.
  ScopedEnv path("PATH", tmp_ / "bin");
  const std::string bundle = tmp_ / "My App.app";

  ASSERT_EQ(ErrorText(restartApp(bundle)), "ok");
  ChildReport report = WaitForReport();
  EXPECT_EQ(report.args, (std::vector<std::string>{"open", bundle}));
  ExpectNullStreamsOnly(report);
  ExpectLoggedRestart(bundle);
}

TEST_F(RestartAppTest, OpenStandInStartsTheBundleExecutable) {
  ScopedEnv path("PATH", kMacosTools + ":" + InheritedPath());
  const std::string bundle = tmp_ / "Demo.app";
  MakeBundle(bundle, "Demo Helper");

  ASSERT_EQ(ErrorText(restartApp(bundle)), "ok");
  ChildReport report = WaitForReport();
  EXPECT_EQ(report.args, (std::vector<std::string>{bundle + "/Contents/MacOS/Demo Helper"}));
  ExpectNullStreamsOnly(report);
  ExpectLoggedRestart(bundle);
}

TEST_F(RestartAppTest, MissingBundleGoesUnnoticed) {
  // `open` starts and fails on its own; the step does not wait to see it.
  ScopedEnv path("PATH", kMacosTools + ":" + InheritedPath());
  const std::string bundle = tmp_ / "Missing.app";
  // Only the start of `open` is checked, so a nonexistent bundle still gives ok and a success
  // record.
  EXPECT_EQ(ErrorText(restartApp(bundle)), "ok");
  ExpectLoggedRestart(bundle);
}

TEST_F(RestartAppTest, OtherPathsStartThemselvesWithNoArguments) {
  // Neither an upper-case suffix nor a relative path is a bundle path.
  CopyChild(tmp_ / "Tool.APP");
  CopyChild(tmp_ / "bin/tool");
  ScopedCwd cwd(tmp_.path());
  // Tool.APP is run directly because the suffix match is case-sensitive; bin/tool resolves against
  // the working directory set above.
  for (const std::string& app_path : {tmp_ / "Tool.APP", std::string("bin/tool")}) {
    SCOPED_TRACE(app_path);
    // Clears the first child's report so the second wait cannot read a stale one.
    std::filesystem::remove(report_);
    ASSERT_EQ(ErrorText(restartApp(app_path)), "ok");
    ChildReport report = WaitForReport();
    EXPECT_EQ(report.args, (std::vector<std::string>{app_path}));
    ExpectNullStreamsOnly(report);
    EXPECT_EQ(logs_.Matching("Restarting app: " + app_path).size(), 1u);
  }
  EXPECT_EQ(logs_.Matching("App restarted").size(), 2u);
}

TEST_F(RestartAppTest, StartFailuresAreWrapped) {
  std::filesystem::create_directories(tmp_ / "empty");
  std::filesystem::create_directories(tmp_ / "Dir.app");
  // Copies named `open` and `tool` in tmp are reachable only through relative or empty PATH
  // entries, which the start refuses.
  CopyChild(tmp_ / "open");
  CopyChild(tmp_ / "tool");
  WriteFile(tmp_ / "plain", "#!/bin/sh\n", 0644);
  ScopedCwd cwd(tmp_.path());
  const std::string relative = ": cannot run executable found relative to current directory";

  struct Case {
    std::string name;
    std::string path_env;
    std::string app_path;
    std::string want;
  } cases[] = {
      {"open not in PATH", tmp_ / "empty", tmp_ / "X.app",
       "failed to restart app: exec: \"open\": executable file not found in $PATH"},
      {"open found through a relative entry", ".", tmp_ / "Y.app",
       "failed to restart app: exec: \"open\"" + relative},
      // Appended rather than `":" + std::string`, on which g++ 12 warns
      // falsely (-Wrestrict) in optimised builds.
      {"bare name found through an empty entry", std::string(":").append(tmp_ / "empty"), "tool",
       "failed to restart binary: exec: \"tool\"" + relative},
      // Execute permission is missing even for root.
      {"file without execute permission", "", tmp_ / "plain",
       "failed to restart binary: fork/exec " + (tmp_ / "plain") + ": permission denied"},
      {"bundle path with a trailing slash", "", tmp_ / "Dir.app/",
       "failed to restart binary: fork/exec " + (tmp_ / "Dir.app/") + ": permission denied"},
      {"missing file", "", tmp_ / "missing",
       "failed to restart binary: fork/exec " + (tmp_ / "missing") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty PATH leaves absolute paths to be started as given; the relative cases rely on the
    // working directory being tmp.
    ScopedEnv path("PATH", c.path_env);
    EXPECT_EQ(ErrorText(restartApp(c.app_path)), c.want);
    EXPECT_EQ(logs_.Matching("Restarting app: " + c.app_path).size(), 1u);
  }
  EXPECT_TRUE(logs_.Matching("App restarted").empty());
  // Refused starts start nothing: neither copy of the child ran.
  EXPECT_FALSE(std::filesystem::exists(report_));
}

TEST(OpenStandIn, FailsWhereNoBundleExists) {
  ScopedTempDir tmp;
  std::filesystem::create_directories(tmp / "Empty.app");
  struct Case {
    std::string path;
    std::string want_output;
  } cases[] = {
      {tmp / "Missing.app", "The file " + (tmp / "Missing.app") + " does not exist.\n"},
      {tmp / "Empty.app", "The application " + (tmp / "Empty.app") +
                              " cannot be opened: No such file or directory.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    process::RunOutput got = process::RunCombinedOutput(kMacosTools + "/open", {c.path});
    EXPECT_EQ(got.output, c.want_output);
    EXPECT_EQ(ErrorText(got.status), "exit status 1");
  }
}

}  // namespace
}  // namespace updater
