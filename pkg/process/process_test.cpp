#include "process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "errors/testing/error_text.h"
#include "fs/testing/cwd.h"
#include "fs/testing/files.h"
#include "fs/testing/temp_dir.h"
#include "process/testing/hang_watch.h"
#include "process/testing/report_child.h"
#include "process/testing/stuck_file.h"
#include "sys/testing/env.h"

namespace process {
namespace {

using namespace errors::testing;
using namespace fs::testing;
using namespace process::testing;
using namespace sys::testing;

TEST(LookPath, SearchesPathEntriesInOrder) {
  ScopedTempDir tmp;
  // a/prog is a directory, b/prog is not executable, c/prog and d/prog are;
  // the working directory (tmp) holds an executable prog as well.
  std::filesystem::create_directories(tmp / "a/prog");
  WriteFile(tmp / "b/prog", "#!/bin/sh\n", 0644);
  WriteFile(tmp / "c/prog", "#!/bin/sh\n", 0755);
  WriteFile(tmp / "d/prog", "#!/bin/sh\n", 0755);
  WriteFile(tmp / "prog", "#!/bin/sh\n", 0755);
  ScopedCwd cwd(tmp.path());
  const std::string a = tmp / "a", b = tmp / "b", c = tmp / "c", d = tmp / "d";
  const std::string not_found = "exec: \"prog\": executable file not found in $PATH";
  const std::string relative =
      "exec: \"prog\": cannot run executable found relative to current directory";

  struct Case {
    const char* name;
    std::optional<std::string> path_env;
    std::string program;
    std::string want;  // the path found, or the error text
  } cases[] = {
      {"unset PATH finds nothing", std::nullopt, "prog", not_found},
      {"empty PATH finds nothing", "", "prog", not_found},
      {"first executable non-directory wins", a + ":" + b + ":" + c + ":" + d, "prog", c + "/prog"},
      {"missing directories are skipped", "/nonexistent:" + d, "prog", d + "/prog"},
      {"entry with trailing slash", c + "/", "prog", c + "/prog"},
      {"no executable anywhere", a + ":" + b, "prog", not_found},
      {"empty entry is the working directory", ":" + c, "prog", relative},
      {"trailing empty entry", a + ":", "prog", relative},
      {"dot entry", ".", "prog", relative},
      {"relative entry", "c:" + d, "prog", relative},
      {"relative entry without a match is passed over", "nothing:" + d, "prog", d + "/prog"},
      {"name with a slash is used as given", "", "./prog", "./prog"},
      {"missing name with a slash is still used as given", "", "/nonexistent/x", "/nonexistent/x"},
      {"name is quoted", d, "pro\"g", "exec: \"pro\\\"g\": executable file not found in $PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv path("PATH", c.path_env);
    auto got = LookPath(c.program);
    EXPECT_EQ(got.ok() ? got.value() : got.error().message(), c.want);
    // Only a name found nowhere is "not found": one found in the wrong place was found.
    if (!got.ok()) {
      EXPECT_EQ(got.error().kind(),
                c.want == relative ? errors::Kind::kOther : errors::Kind::kNotFound);
    }
  }
}

TEST(RunCombinedOutput, CollectsBothStreamsInWriteOrderAndDescribesTheEnd) {
  struct Case {
    const char* script;
    const char* want_output;
    const char* want_status;
  } cases[] = {
      {"printf 1; printf 2 >&2; printf 3; printf 4 >&2; printf 5", "12345", "ok"},
      {"printf out; printf err >&2; exit 3", "outerr", "exit status 3"},
      {"exit 255", "", "exit status 255"},
      {"printf x; kill -KILL $$", "x", "signal: killed"},
      {"kill -TERM $$", "", "signal: terminated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    RunOutput got = RunCombinedOutput("sh", {"-c", c.script});
    EXPECT_EQ(got.output, c.want_output);
    EXPECT_EQ(ErrorText(got.status), c.want_status);
  }
}

TEST(RunCombinedOutput, ReadsOutputLargerThanAPipeHolds) {
  RunOutput got = RunCombinedOutput("sh", {"-c", "head -c 300000 /dev/zero; printf end >&2"});
  EXPECT_EQ(ErrorText(got.status), "ok");
  ASSERT_EQ(got.output.size(), 300003u);
  EXPECT_EQ(got.output.substr(300000), "end");
}

// Output past kOutputKept is read and dropped, whole lines kept where there
// are any; the run still ends with the program, and the output says how much
// was dropped.
TEST(RunCombinedOutput, KeepsABoundedPartOfTheOutputAndSaysWhatWasDropped) {
  const std::string kept = std::to_string(kOutputKept);
  const std::string flood = std::to_string(50 * kOutputKept);
  struct Case {
    std::string name, script;
    size_t want_kept;       // of what the script writes, from its start
    std::string want_note;  // the text after what is kept
  } cases[] = {
      {"exactly the bound", "head -c " + kept + " /dev/zero", kOutputKept, ""},
      {"one byte more, no line end", "head -c $((" + kept + " + 1)) /dev/zero", kOutputKept,
       "\n[... 1 more byte of output dropped]\n"},
      // 5-byte lines: the last whole line ends a byte before the bound.
      {"50 MiB of lines", "yes line | head -c " + flood, kOutputKept - 1,
       "[... " + std::to_string(50 * kOutputKept - (kOutputKept - 1)) +
           " more bytes of output dropped]\n"},
      {"50 MiB, no line end, then a failure",
       "head -c " + flood + " /dev/zero; printf tail >&2; exit 4", kOutputKept,
       "\n[... " + std::to_string(49 * kOutputKept + 4) + " more bytes of output dropped]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOutput got = RunCombinedOutput("sh", {"-c", c.script}, std::chrono::minutes(2));
    EXPECT_EQ(ErrorText(got.status), c.script.ends_with("exit 4") ? "exit status 4" : "ok");
    ASSERT_EQ(got.output.size(), c.want_kept + c.want_note.size());
    EXPECT_EQ(got.output.substr(c.want_kept), c.want_note);
    const std::string_view kept_part = std::string_view(got.output).substr(0, c.want_kept);
    if (c.script.starts_with("yes")) {
      EXPECT_EQ(kept_part.substr(0, 10), "line\nline\n");
      EXPECT_TRUE(kept_part.ends_with("line\n"));
    } else {
      EXPECT_EQ(kept_part.find_first_not_of('\0'), std::string_view::npos);
    }
  }
}

// What flood_run printed: how the run ended, the output's length, peak memory.
struct FloodRun {
  std::string status;
  size_t output_size = 0;
  long peak_kib = 0;
};

FloodRun RunFlood(size_t bytes) {
  RunOutput run = RunCombinedOutput(FLOOD_RUN, {std::to_string(bytes)}, std::chrono::minutes(3));
  EXPECT_EQ(ErrorText(run.status), "ok") << run.output;
  FloodRun got;
  std::istringstream in(run.output);
  std::getline(in, got.status);
  in >> got.output_size >> got.peak_kib;
  EXPECT_TRUE(in) << run.output;
  return got;
}

// The memory of a run does not grow with the output of the program it runs.
TEST(RunCombinedOutput, PeakMemoryDoesNotGrowWithTheOutput) {
  const FloodRun small = RunFlood(10 * kOutputKept);
  const FloodRun large = RunFlood(200 * kOutputKept);
  for (const FloodRun* run : {&small, &large}) {
    EXPECT_EQ(run->status, "ok");
    EXPECT_GT(run->output_size, kOutputKept);
    EXPECT_LT(run->output_size, kOutputKept + 100);
  }
  // 190 MiB more output; a few MiB of slack for the sanitizers' own memory.
  EXPECT_LT(large.peak_kib - small.peak_kib, 8 * 1024)
      << "peak " << small.peak_kib << " KiB for 10 MiB of output, " << large.peak_kib
      << " KiB for 200 MiB";
}

TEST(RunCombinedOutput, ChildHasNullInputOnePipeForOutputAndNothingElse) {
  RunOutput got = RunCombinedOutput(kChildPath, {"one arg", ""});
  ASSERT_EQ(ErrorText(got.status), "ok") << got.output;
  ChildReport report = ParseReport(got.output);
  EXPECT_EQ(report.args, (std::vector<std::string>{kChildPath, "one arg", ""}));
  EXPECT_EQ(report.fd[0], "null read");
  EXPECT_EQ(report.fd[1].rfind("fifo:", 0), 0u) << report.fd[1];
  EXPECT_EQ(report.fd[1], report.fd[2]);  // the same pipe
  EXPECT_TRUE(report.open.empty()) << ::testing::PrintToString(report.open);
}

TEST(RunCombinedOutput, ChildInheritsEnvironmentAndWorkingDirectory) {
  ScopedTempDir tmp;
  ScopedEnv var("PROCESS_TEST_VAR", "inherited value");
  ScopedCwd cwd(tmp.path());
  RunOutput got =
      RunCombinedOutput("sh", {"-c", "printf '%s|%s' \"$PROCESS_TEST_VAR\" \"$(pwd -P)\""});
  EXPECT_EQ(ErrorText(got.status), "ok");
  EXPECT_EQ(got.output, "inherited value|" + std::filesystem::canonical(tmp.path()).string());
}

TEST(RunCombinedOutput, ChildStartsWithDefaultSignalHandling) {
  // Ignoring SIGPIPE (as network libraries do) must not carry over: a child
  // that gets one still dies of it.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
  RunOutput got = RunCombinedOutput("sh", {"-c", "kill -PIPE $$; printf survived"});
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(got.output, "");
  EXPECT_EQ(ErrorText(got.status), "signal: broken pipe");
}

TEST(RunQuiet, ReportsExitAndGivesTheNullDeviceToEveryStream) {
  ScopedTempDir tmp;
  ScopedEnv report_path("PROCESS_TEST_REPORT", tmp / "report");
  EXPECT_EQ(ErrorText(RunQuiet(kChildPath, {"a b"})), "ok");
  auto text = PollForFile(tmp / "report");  // written before the child exited
  ASSERT_TRUE(text);
  ChildReport report = ParseReport(*text);
  EXPECT_EQ(report.args, (std::vector<std::string>{kChildPath, "a b"}));
  EXPECT_EQ(report.fd[0], "null read");
  EXPECT_EQ(report.fd[1], "null write");
  EXPECT_EQ(report.fd[2], "null write");
  EXPECT_TRUE(report.open.empty()) << ::testing::PrintToString(report.open);

  EXPECT_EQ(ErrorText(RunQuiet("sh", {"-c", "echo noise; echo noise >&2; exit 2"})),
            "exit status 2");
}

// The process IDs a stand-in wrote into `pid_file`.
std::vector<pid_t> ListedPids(const std::string& pid_file) {
  std::vector<pid_t> pids;
  std::istringstream in(ReadFile(pid_file));
  for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

TEST(TimeLimit, RunPastItsLimitIsEndedReapedAndReported) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    const char* script;  // PIDS names the file for its process ID
    milliseconds limit;
    const char* want_output;
    const char* want_status;
    errors::Kind want_kind;
  } cases[] = {
      {"ends on SIGTERM", "echo $$ >> \"$PIDS\"; printf before; exec sleep 1000", milliseconds(200),
       "before", "timed out after 200ms", errors::Kind::kTimedOut},
      {"ignores SIGTERM, so gets SIGKILL",
       "trap '' TERM; echo $$ >> \"$PIDS\"; printf before; exec sleep 1000", milliseconds(1000),
       "before", "timed out after 1s", errors::Kind::kTimedOut},
      {"ends within its limit", "echo $$ >> \"$PIDS\"; printf done; exit 3", milliseconds(60000),
       "done", "exit status 3", errors::Kind::kOther},
  };
  for (const auto& c : cases) {
    for (bool quiet : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (quiet ? ", quiet" : ", output collected"));
      ScopedTempDir tmp;
      ScopedEnv pids("PIDS", tmp / "pids");
      HangWatch watch(tmp / "pids");

      RunOutput got;
      if (quiet) {
        got.status = RunQuiet("sh", {"-c", c.script}, c.limit);
      } else {
        got = RunCombinedOutput("sh", {"-c", c.script}, c.limit);
        EXPECT_EQ(got.output, c.want_output);
      }

      EXPECT_EQ(ErrorText(got.status), c.want_status);
      if (!got.status.ok()) {
        EXPECT_EQ(got.status.error().kind(), c.want_kind);
      }
      EXPECT_FALSE(watch.fired()) << "the run went on past its limit";
      const std::vector<pid_t> started = ListedPids(tmp / "pids");
      ASSERT_EQ(started.size(), 1u);
      // Reaped: not even a zombie is left to answer.
      EXPECT_EQ(::kill(started[0], 0), -1);
      EXPECT_EQ(errno, ESRCH);
    }
  }
}

// The state of `pid` as /proc shows it ('D': waiting in the kernel, past
// any signal); '?' when it cannot be read.
char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= stat.size() ? '?' : stat[name_end + 2];
}

// A program waiting in the kernel for I/O that does not come (here a stat of
// a file whose file system never answers) outlives SIGKILL: the run gives it
// up kReapWait after the SIGKILL and fails as its limit says, leaving it to
// the system, and nothing else in the run waits for it (the output it holds
// open included).
TEST(TimeLimit, ProgramStuckInTheKernelIsGivenUp) {
#if !defined(__linux__)
  GTEST_SKIP() << "the stuck file is a FUSE mount of Linux";
#endif
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds limit(1000);
  // What the run may take at most: its limit, the grace before the SIGKILL,
  // the wait for the reaping, and some slack for a busy machine.
  const auto most = limit + kEndGrace + kReapWait + std::chrono::seconds(2);
  for (bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "quiet" : "output collected");
    ScopedTempDir tmp;
    std::filesystem::create_directory(tmp / "mnt");
    ScopedEnv pids("PIDS", tmp / "pids");
    const std::vector<std::string> args = {
        "-c", "echo $$ >> \"$PIDS\"; printf before; exec stat \"$1\"", "sh", tmp / "mnt/stuck"};
    pid_t stuck_pid = -1;
    {
      // Released well after `most`: a run that waits for the program ends
      // only then, late.
      StuckFile stuck(tmp / "mnt", std::chrono::seconds(20));
      ASSERT_EQ(stuck.error(), "");
      const Clock::time_point start = Clock::now();
      RunOutput got;
      if (quiet) {
        got.status = RunQuiet("sh", args, limit);
      } else {
        got = RunCombinedOutput("sh", args, limit);
        EXPECT_EQ(got.output, "before");
      }
      const auto took = Clock::now() - start;

      EXPECT_EQ(ErrorText(got.status), "timed out after 1s");
      if (!got.status.ok()) {
        EXPECT_EQ(got.status.error().kind(), errors::Kind::kTimedOut);
      }
      EXPECT_LT(took, most) << "the run waited for the stuck program";
      EXPECT_FALSE(stuck.released_early());
      EXPECT_TRUE(stuck.TookRequest(std::chrono::milliseconds(0)));
      const std::vector<pid_t> started = ListedPids(tmp / "pids");
      ASSERT_EQ(started.size(), 1u);
      stuck_pid = started[0];
      EXPECT_EQ(ProcessState(stuck_pid), 'D') << "not stuck in the kernel";
    }
    // The file system has answered at last (with an error): the program
    // ends, and the test reaps what the run left.
    int status = 0;
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(20);
    pid_t reaped = 0;
    while ((reaped = ::waitpid(stuck_pid, &status, WNOHANG)) == 0 && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(reaped, stuck_pid) << "the stuck program was reaped by the run or never ended";
  }
}

// A stop asked for while a run waits ends the program as its time limit
// does; a run that has no limit is asked all the same.
TEST(StopCheck, RunThatIsToldToStopIsEndedReapedAndFailsWithTheStop) {
  for (bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "quiet" : "output collected");
    ScopedTempDir tmp;
    ScopedEnv pids("PIDS", tmp / "pids");
    HangWatch watch(tmp / "pids");
    // Says stop once the program has said that it runs.
    const StopCheck stop = [&tmp]() -> errors::Status {
      if (ListedPids(tmp / "pids").empty()) return errors::Ok();
      return errors::Error("stopped by SIGTERM", errors::Kind::kStopped);
    };
    const char* script = "printf before; echo $$ >> \"$PIDS\"; exec sleep 1000";

    RunOutput got;
    if (quiet) {
      got.status = RunQuiet("sh", {"-c", script}, std::nullopt, stop);
    } else {
      got = RunCombinedOutput("sh", {"-c", script}, std::nullopt, stop);
      EXPECT_EQ(got.output, "before");
    }

    EXPECT_EQ(ErrorText(got.status), "stopped by SIGTERM");
    if (!got.status.ok()) {
      EXPECT_EQ(got.status.error().kind(), errors::Kind::kStopped);
    }
    EXPECT_FALSE(watch.fired()) << "the run went on after the stop";
    const std::vector<pid_t> started = ListedPids(tmp / "pids");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(::kill(started[0], 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

TEST(RunCombinedOutput, OutputEndsWithTheChildThoughWhatItLeftRunningHoldsIt) {
  ScopedTempDir tmp;
  ScopedEnv pids("PIDS", tmp / "pids");
  HangWatch watch(tmp / "pids");

  RunOutput got = RunCombinedOutput(
      "sh", {"-c", "printf 'line\\n'; sleep 1000 & echo $! >> \"$PIDS\"; printf more >&2; exit 3"});

  EXPECT_EQ(got.output, "line\nmore");
  EXPECT_EQ(ErrorText(got.status), "exit status 3");
  EXPECT_FALSE(watch.fired()) << "the run waited for what the child left running";
  const std::vector<pid_t> left = ListedPids(tmp / "pids");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(::kill(left[0], 0), 0);  // still there, holding the output; the watch ends it
}

TEST(StartProgram, ReturnsWhileTheChildStillRuns) {
  ScopedTempDir tmp;
  const std::string go = tmp / "go", done = tmp / "done";
  // The child waits (up to 20 s) for a file that the test creates only after
  // StartProgram has returned, then records whether it saw it.
  const char* script =
      "i=0; while [ ! -e \"$1\" ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done;"
      "if [ -e \"$1\" ]; then echo go > \"$2\"; else echo gave-up > \"$2\"; fi";
  ASSERT_EQ(ErrorText(StartProgram("sh", {"-c", script, "sh", go, done})), "ok");
  WriteFile(go, "", 0644);
  auto text = PollForFile(done, std::chrono::seconds(30));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "go\n");
}

TEST(StartProgram, ChildGetsTheNullDeviceAndNoOtherDescriptor) {
  ScopedTempDir tmp;
  ScopedEnv report_path("PROCESS_TEST_REPORT", tmp / "report");
  ASSERT_EQ(ErrorText(StartProgram(kChildPath, {})), "ok");
  auto text = PollForFile(tmp / "report");
  ASSERT_TRUE(text);
  ChildReport report = ParseReport(*text);
  EXPECT_EQ(report.args, (std::vector<std::string>{kChildPath}));
  EXPECT_EQ(report.fd[0], "null read");
  EXPECT_EQ(report.fd[1], "null write");
  EXPECT_EQ(report.fd[2], "null write");
  EXPECT_TRUE(report.open.empty()) << ::testing::PrintToString(report.open);
}

TEST(ProcessStart, FailuresReadTheSameInEveryWayToRun) {
  ScopedTempDir tmp;
  WriteFile(tmp / "plain", "#!/bin/sh\n", 0644);
  WriteFile(tmp / "bin/garbage",
            "\x7f"
            "not a program\n",
            0755);
  std::filesystem::create_directories(tmp / "dir");
  ScopedEnv path("PATH", tmp / "bin");

  struct Case {
    std::string name;
    std::string want;
    errors::Kind want_kind;  // a program that is not there is "not found", however it is named
  } cases[] = {
      {"no-such-tool", "exec: \"no-such-tool\": executable file not found in $PATH",
       errors::Kind::kNotFound},
      {"garbage", "fork/exec " + (tmp / "bin/garbage") + ": exec format error",
       errors::Kind::kOther},
      // Execute permission is checked even for root.
      {tmp / "plain", "fork/exec " + (tmp / "plain") + ": permission denied", errors::Kind::kOther},
      {tmp / "dir", "fork/exec " + (tmp / "dir") + ": permission denied", errors::Kind::kOther},
      {tmp / "missing", "fork/exec " + (tmp / "missing") + ": no such file or directory",
       errors::Kind::kNotFound},
  };
  using Runner = std::function<errors::Status(const std::string&)>;
  std::pair<const char*, Runner> runners[] = {
      {"StartProgram", [](const std::string& n) { return StartProgram(n, {}); }},
      {"RunQuiet", [](const std::string& n) { return RunQuiet(n, {}); }},
      {"RunCombinedOutput",
       [](const std::string& n) {
         RunOutput got = RunCombinedOutput(n, {});
         EXPECT_EQ(got.output, "");
         return got.status;
       }},
  };
  for (const auto& c : cases) {
    for (const auto& [runner_name, run] : runners) {
      SCOPED_TRACE(std::string(runner_name) + " " + c.name);
      const errors::Status got = run(c.name);
      EXPECT_EQ(ErrorText(got), c.want);
      if (!got.ok()) {
        EXPECT_EQ(got.error().kind(), c.want_kind);
      }
    }
  }
}

}  // namespace
}  // namespace process
