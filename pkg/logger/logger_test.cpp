#include "logger.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>
#include <vector>

#include "fs/testing/files.h"
#include "fs/testing/temp_dir.h"
#include "fs/testing/umask.h"
#include "logger/testing/clock.h"
#include "logger/testing/pty.h"
#include "logger/testing/time_zone.h"
#include "shared_logger.h"

namespace logger {
namespace {

using namespace fs::testing;
using namespace logger::testing;

sys::UniqueFd CreateFile(const std::string& path) {
  return sys::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

// Records collected in memory, for tests about what a record holds.
struct Captured {
  std::string text;
  Output output() {
    return {[this](std::string_view record) {
              text += record;
              return errors::Ok();
            },
            -1};
  }
};

// The most verbose level that passes the threshold.
LogLevel Threshold(const Logger& log) {
  LogLevel most = LogLevel::kFatal;
  for (LogLevel l : {LogLevel::kError, LogLevel::kWarning, LogLevel::kInfo, LogLevel::kDebug,
                     LogLevel::kTrace}) {
    if (log.Enabled(l)) most = l;
  }
  return most;
}

class LoggerTest : public ::testing::Test {
 protected:
  std::string Stdout() { return ReadFile(dir_ / "stdout"); }
  std::string Stderr() { return ReadFile(dir_ / "stderr"); }

  ScopedTempDir dir_;
  logger::testing::ScopedTz tz_{"UTC0"};
  ScopedUmask umask_{022};
  sys::UniqueFd out_ = CreateFile(dir_ / "stdout");
  sys::UniqueFd err_ = CreateFile(dir_ / "stderr");
  Environment env_{
      .stdout_fd = out_.get(), .stderr_fd = err_.get(), .now = FixedClock(ExampleTime())};
  Logger log_{env_};
};

TEST_F(LoggerTest, StartsWithJsonInfoRecordsOnStandardError) {
  log_.LogInfo("Starting {} helper, pid {}", "updater", 42);
  EXPECT_EQ(
      Stderr(),
      R"({"level":"info","msg":"Starting updater helper, pid 42","time":"2024-03-05T14:07:09Z"})"
      "\n");
  EXPECT_EQ(Stdout(), "");
  EXPECT_EQ(Threshold(log_), LogLevel::kInfo);
}

TEST(SharedLogger, StartsWithTheModuleDefaults) {
  EXPECT_EXIT(
      {
        logger::LogInfo("hello {}", std::string("world"));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      R"(^\{"level":"info","msg":"hello world","time":"[-0-9T:Z+]+"\}
$)");
}

TEST_F(LoggerTest, SetLogLevelNames) {
  struct Case {
    const char* name;
    std::vector<const char*> names;
    LogLevel threshold;
    bool caller;
  };
  const Case cases[] = {
      {"none", {}, LogLevel::kInfo, false},
      {"upper-case debug", {"DEBUG"}, LogLevel::kDebug, true},
      {"trace", {"trace"}, LogLevel::kTrace, true},
      {"warn", {"warn"}, LogLevel::kWarning, false},
      {"error", {"Error"}, LogLevel::kError, false},
      {"warning is not a name", {"warning"}, LogLevel::kInfo, false},
      {"fatal is not a name", {"fatal"}, LogLevel::kInfo, false},
      {"empty name", {""}, LogLevel::kInfo, false},
      {"unknown names keep debug", {"debug", "warning", ""}, LogLevel::kDebug, true},
      {"caller stays on", {"debug", "info"}, LogLevel::kInfo, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Logger log(env_);
    Captured captured;
    log.SetOutput(captured.output());
    log.SetFormatter("text");
    for (const char* name : c.names) log.SetLogLevel(name);
    EXPECT_EQ(Threshold(log), c.threshold);
    log.LogInfo("x");
    log.Log(LogLevel::kError, "x", std::source_location::current());
    EXPECT_EQ(captured.text.find("file=\"logger_test.cpp:") != std::string::npos, c.caller)
        << captured.text;
  }
}

TEST_F(LoggerTest, SetFormatterNames) {
  struct Case {
    std::vector<const char*> names;
    bool text;
  };
  const Case cases[] = {
      {{"text"}, true},  {{"json"}, false},        {{"JSON"}, false},
      {{"Text"}, false}, {{"text", "JSON"}, true}, {{"text", "json"}, false},
      {{""}, false},     {{"text", "xml"}, true},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const char* n : c.names) trace += std::string("[") + n + "]";
    SCOPED_TRACE(trace);
    Logger log(env_);
    Captured captured;
    log.SetOutput(captured.output());
    for (const char* name : c.names) log.SetFormatter(name);
    log.LogInfo("Done");
    EXPECT_EQ(captured.text, c.text
                                 ? "time=\"2024-03-05 14:07:09\" level=info msg=Done\n"
                                 : R"({"level":"info","msg":"Done","time":"2024-03-05T14:07:09Z"})"
                                   "\n");
  }
}

TEST_F(LoggerTest, TextRecordNamesTheCallingFileAndLine) {
  log_.SetFormatter("text");
  log_.SetLogLevel("debug");
  const unsigned line = std::source_location::current().line() + 1;
  log_.LogInfo("Mounting DMG: {}", "/tmp/update-1.dmg");
  EXPECT_EQ(Stderr(),
            "time=\"2024-03-05 14:07:09\" level=info msg=\"Mounting DMG: "
            "/tmp/update-1.dmg\" file=\"logger_test.cpp:" +
                std::to_string(line) + "\"\n");
}

TEST_F(LoggerTest, JsonRecordNamesTheFullPathAndFunction) {
  log_.SetLogLevel("trace");
  const unsigned line = std::source_location::current().line() + 1;
  log_.LogInfo("x");
  std::string record = Stderr();
  EXPECT_EQ(record.rfind("{\"file\":\"/", 0), 0u) << record;
  EXPECT_NE(record.find("logger_test.cpp:" + std::to_string(line) + "\",\"func\":\""),
            std::string::npos)
      << record;
  EXPECT_NE(record.find("TestBody"), std::string::npos) << record;
}

TEST_F(LoggerTest, FileLoggingTeesToStandardOutputAndAppends) {
  std::string path = dir_ / "updater.log";
  WriteFile(path, "old\n");
  log_.SetFormatter("text");
  ASSERT_TRUE(log_.EnableLoggingToFile(path).ok());
  EXPECT_EQ(ReadFile(path), "old\n");

  log_.LogInfo("one");
  log_.LogInfo("two");
  std::string records =
      "time=\"2024-03-05 14:07:09\" level=info msg=one\n"
      "time=\"2024-03-05 14:07:09\" level=info msg=two\n";
  EXPECT_EQ(Stdout(), records);
  EXPECT_EQ(ReadFile(path), "old\n" + records);
  EXPECT_EQ(Stderr(), "");
}

TEST_F(LoggerTest, FileLoggingCreatesDirectoriesAndFile) {
  std::string path = dir_ / "a/b/updater.log";
  ASSERT_TRUE(log_.EnableLoggingToFile(path).ok());
  EXPECT_EQ(ReadFile(path), "");
  ExpectModes({{path, 0644}, {dir_ / "a", 0755}, {dir_ / "a/b", 0755}});
}

TEST_F(LoggerTest, FileLoggingFailureKeepsStandardError) {
  std::string blocker = dir_ / "blocker";
  WriteFile(blocker, "");
  errors::Status st = log_.EnableLoggingToFile(blocker + "/sub/updater.log");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "mkdir " + blocker + ": not a directory");
  log_.LogInfo("still here");
  EXPECT_NE(Stderr().find("\"msg\":\"still here\""), std::string::npos);
  EXPECT_EQ(Stdout(), "");
  // No log file took the record: nothing was made beside the blocker.
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"blocker", "stderr", "stdout"}));
  EXPECT_EQ(ReadFile(blocker), "");
}

TEST_F(LoggerTest, FailedFileLoggingKeepsTheEarlierLogFile) {
  std::string path = dir_ / "updater.log";
  ASSERT_TRUE(log_.EnableLoggingToFile(path).ok());
  std::string blocker = dir_ / "blocker";
  WriteFile(blocker, "");
  ASSERT_FALSE(log_.EnableLoggingToFile(blocker + "/updater.log").ok());

  log_.LogInfo("still here");
  std::string record = R"({"level":"info","msg":"still here","time":"2024-03-05T14:07:09Z"})"
                       "\n";
  EXPECT_EQ(ReadFile(path), record);
  EXPECT_EQ(Stdout(), record);
  EXPECT_EQ(ReadFile(blocker), "");
  EXPECT_EQ(Stderr(), "");
}

TEST_F(LoggerTest, LinkPlantedAtTheLogPathIsNotFollowed) {
  std::string target = dir_ / "precious";
  std::string path = dir_ / "updater.log";
  WriteFile(target, "keep me\n");
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);

  errors::Status st = log_.EnableLoggingToFile(path);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "open " + path + ": too many levels of symbolic links");
  log_.LogInfo("still here");
  EXPECT_NE(Stderr().find("\"msg\":\"still here\""), std::string::npos);
  EXPECT_EQ(ReadFile(target), "keep me\n");
}

// What may stand at the log path before the first run, in a directory that
// anybody can write to.
struct Planted {
  std::string path;
  std::string victim;    // another file of the same user
  sys::UniqueFd reader;  // the read end of a pipe, while it is open
};

TEST_F(LoggerTest, AnythingButASingleRegularFileAtTheLogPathIsRefused) {
  struct Case {
    const char* name;
    void (*plant)(Planted& p);
    const char* reason;
  } cases[] = {
      // Nobody reads it: a plain open would wait for a reader forever.
      {"named pipe", [](Planted& p) { ASSERT_EQ(::mkfifo(p.path.c_str(), 0666), 0); },
       "no such device or address"},
      {"named pipe with a reader",
       [](Planted& p) {
         ASSERT_EQ(::mkfifo(p.path.c_str(), 0666), 0);
         p.reader = sys::UniqueFd(::open(p.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
         ASSERT_TRUE(p.reader.valid());
       },
       "not a regular file"},
      {"hard link to another file",
       [](Planted& p) { ASSERT_EQ(::link(p.victim.c_str(), p.path.c_str()), 0); },
       "file has 2 links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    Planted planted{dir / "updater.log", dir / "precious", {}};
    WriteFile(planted.victim, "keep me\n");
    c.plant(planted);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    sys::UniqueFd err = CreateFile(dir / "stderr");
    Logger log(Environment{
        .stdout_fd = out_.get(), .stderr_fd = err.get(), .now = FixedClock(ExampleTime())});

    errors::Status st = log.EnableLoggingToFile(planted.path);

    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "open " + planted.path + ": " + c.reason);
    log.LogInfo("still here");
    // The record went to standard error alone: no file at the log path, and no
    // file it leads to, got it.
    EXPECT_EQ(ReadFile(dir / "stderr"),
              R"({"level":"info","msg":"still here","time":"2024-03-05T14:07:09Z"})"
              "\n");
    EXPECT_EQ(ReadFile(planted.victim), "keep me\n");
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"precious", "stderr", "updater.log"}));
    if (planted.reader.valid()) {
      char byte;
      EXPECT_LE(::read(planted.reader.get(), &byte, 1), 0) << "the pipe got a record";
    }
  }
  EXPECT_EQ(Stdout(), "");
}

TEST_F(LoggerTest, ClosedStandardOutputSendsRecordsToTheFileOnly) {
  std::string path = dir_ / "updater.log";
  EXPECT_EXIT(
      {
        ::close(STDOUT_FILENO);
        Logger log(Environment{.now = FixedClock(ExampleTime())});
        log.SetFormatter("text");
        if (!log.EnableLoggingToFile(path).ok()) std::_Exit(3);
        log.LogInfo("only in the file");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
  EXPECT_EQ(ReadFile(path), "time=\"2024-03-05 14:07:09\" level=info msg=\"only in the file\"\n");
}

TEST_F(LoggerTest, FailedConsoleWriteIsReportedAndTheRecordSkipsTheFile) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  sys::UniqueFd read_end(fds[0]);
  sys::UniqueFd write_end(fds[1]);
  read_end.Reset();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);

  std::string path = dir_ / "updater.log";
  Logger log(Environment{
      .stdout_fd = write_end.get(), .stderr_fd = err_.get(), .now = FixedClock(ExampleTime())});
  ASSERT_TRUE(log.EnableLoggingToFile(path).ok());
  log.LogInfo("lost");
  ::sigaction(SIGPIPE, &old, nullptr);

  EXPECT_EQ(Stderr(), "Failed to write to log, write /dev/stdout: broken pipe\n");
  EXPECT_EQ(ReadFile(path), "");
}

TEST_F(LoggerTest, OversizedRecordReachesTheConsoleButNotTheFile) {
  std::string path = dir_ / "updater.log";
  WriteFile(path, "old\n");
  ASSERT_TRUE(log_.EnableLoggingToFile(path).ok());
  log_.LogInfo("{}", std::string(kLogFileLimit, 'a'));

  std::size_t length = Stdout().size();
  EXPECT_GT(length, static_cast<std::size_t>(kLogFileLimit));
  EXPECT_EQ(Stderr(), "Failed to write to log, write length " + std::to_string(length) +
                          " exceeds maximum file size 10485760\n");
  EXPECT_EQ(ReadFile(path), "old\n");

  log_.LogInfo("next");
  EXPECT_EQ(ReadFile(path),
            "old\n"
            R"({"level":"info","msg":"next","time":"2024-03-05T14:07:09Z"})"
            "\n");
}

TEST_F(LoggerTest, RecordsFromManyThreadsStayWholeAndInOneOrder) {
  std::string path = dir_ / "updater.log";
  log_.SetFormatter("text");
  ASSERT_TRUE(log_.EnableLoggingToFile(path).ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i)
        log_.LogInfo("thread {} record {} {}", t, i, std::string(100, 'x'));
    });
  }
  for (auto& th : threads) th.join();

  std::string console = Stdout();
  EXPECT_EQ(ReadFile(path), console);
  std::size_t lines = 0;
  for (std::size_t pos = 0; pos < console.size(); ++lines) {
    std::size_t end = console.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = console.substr(pos, end - pos);
    EXPECT_EQ(line.rfind("time=\"2024-03-05 14:07:09\" level=info msg=\"thread ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 101), std::string(100, 'x') + "\"") << line;
    pos = end + 1;
  }
  EXPECT_EQ(lines, 800u);
}

TEST(LogFatal, EndsTheProcessWithStatusOne) {
  logger::testing::ScopedTz tz("UTC0");
  EXPECT_EXIT(logger::LogFatal("Error replacing app: {}", "boom"), ::testing::ExitedWithCode(1),
              R"("level":"fatal","msg":"Error replacing app: boom")");
  EXPECT_EXIT(
      {
        Logger log(Environment{.now = FixedClock(ExampleTime())});
        log.SetLogLevel("warn");
        log.LogInfo("dropped");
        log.LogFatal("Error {}", "downloading");
      },
      ::testing::ExitedWithCode(1),
      R"(^\{"level":"fatal","msg":"Error downloading","time":"2024-03-05T14:07:09Z"\}
$)");
  EXPECT_EXIT(
      {
        Logger log;
        log.SetOutput(
            {[](std::string_view) { return errors::Status(errors::Error("disk on fire")); }, -1});
        log.LogFatal("lost");
      },
      ::testing::ExitedWithCode(1), "^Failed to write to log, disk on fire\n$");
}

TEST_F(LoggerTest, ColourFormOnATerminalStandardError) {
  Pty pty = Pty::Open();
  Logger log(Environment{
      .stdout_fd = out_.get(), .stderr_fd = pty.slave.get(), .now = FixedClock(ExampleTime())});
  log.SetFormatter("text");
  log.SetLogLevel("debug");
  const unsigned line = std::source_location::current().line() + 1;
  log.LogInfo("Hello");
  std::string want =
      "\x1b[36mINFO\x1b[0m[2024-03-05 14:07:09]logger_test.cpp:" + std::to_string(line) + " Hello" +
      std::string(39, ' ') + " \n";
  EXPECT_EQ(pty.Read(want.size()), want);
}

TEST_F(LoggerTest, ColourIsDecidedByTheFirstRecordOfEachTextFormatter) {
  Pty pty = Pty::Open();
  log_.SetFormatter("text");
  log_.LogInfo("to a file");  // decides: no colour
  log_.SetOutput(FdOutput(pty.slave.get(), "/dev/pts"));
  log_.LogInfo("Hello");
  std::string plain = "time=\"2024-03-05 14:07:09\" level=info msg=Hello\n";
  EXPECT_EQ(pty.Read(plain.size()), plain);

  log_.SetFormatter("text");  // a new formatter decides again
  log_.LogInfo("Hello");
  std::string colour =
      "\x1b[36mINFO\x1b[0m[2024-03-05 14:07:09] Hello" + std::string(39, ' ') + " \n";
  EXPECT_EQ(pty.Read(colour.size()), colour);
}

TEST_F(LoggerTest, ConsoleTeeIsNeverColouredEvenOnATerminal) {
  Pty pty = Pty::Open();
  std::string path = dir_ / "updater.log";
  Logger log(Environment{
      .stdout_fd = pty.slave.get(), .stderr_fd = err_.get(), .now = FixedClock(ExampleTime())});
  log.SetFormatter("text");
  ASSERT_TRUE(log.EnableLoggingToFile(path).ok());
  log.LogInfo("Hello");
  std::string plain = "time=\"2024-03-05 14:07:09\" level=info msg=Hello\n";
  EXPECT_EQ(pty.Read(plain.size()), plain);
  EXPECT_EQ(ReadFile(path), plain);
}

}  // namespace
}  // namespace logger
