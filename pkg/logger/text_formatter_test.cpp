#include "text_formatter.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "fs/testing/temp_dir.h"
#include "fs/testing/umask.h"
#include "logger/testing/clock.h"
#include "logger/testing/pty.h"
#include "logger/testing/time_zone.h"

namespace logger {
namespace {

using namespace fs::testing;
using namespace logger::testing;

const CallSite kMain{"/src/cmd/updater/main.cpp", 42, "int main(int, char**)"};

Record MakeRecord(LogLevel level, std::string message, std::optional<CallSite> caller = kMain) {
  return Record{level, ExampleTime(), std::move(message), std::move(caller), {}};
}

// A record and the text a formatter must make of it.
struct Case {
  const char* name;
  Record record;
  std::string want;
};

// Expects `format` to turn each case's record into its text.
void ExpectFormatted(std::string (*format)(const Record&), std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format(c.record), c.want);
  }
}

TEST(TextFormatter, PlainRecords) {
  ScopedTz tz("UTC0");
  Record with_fields = MakeRecord(LogLevel::kInfo, "Done", std::nullopt);
  with_fields.fields = {{"url", "https://x/a b"}, {"attempt", "2"}};
  const Case cases[] = {
      {"updater record", MakeRecord(LogLevel::kInfo, "Update completed successfully"),
       "time=\"2024-03-05 14:07:09\" level=info msg=\"Update completed successfully\" "
       "file=\"main.cpp:42\"\n"},
      {"empty message has no msg", MakeRecord(LogLevel::kInfo, ""),
       "time=\"2024-03-05 14:07:09\" level=info file=\"main.cpp:42\"\n"},
      {"bare message", MakeRecord(LogLevel::kFatal, "Done", std::nullopt),
       "time=\"2024-03-05 14:07:09\" level=fatal msg=Done\n"},
      {"escaped message", MakeRecord(LogLevel::kWarning, "path \"C:\\x\"\n", std::nullopt),
       "time=\"2024-03-05 14:07:09\" level=warning msg=\"path \\\"C:\\\\x\\\"\\n\"\n"},
      {"file without directory", MakeRecord(LogLevel::kDebug, "x", CallSite{"main.cpp", 7, ""}),
       "time=\"2024-03-05 14:07:09\" level=debug msg=x file=\"main.cpp:7\"\n"},
      {"extra fields sorted by key", with_fields,
       "time=\"2024-03-05 14:07:09\" level=info msg=Done attempt=2 url=\"https://x/a b\"\n"},
  };
  ExpectFormatted(PlainTextRecord, cases);
}

TEST(TextFormatter, RecordTimeIsLocal) {
  ScopedTz tz("CET-1");
  EXPECT_EQ(PlainTextRecord(MakeRecord(LogLevel::kInfo, "x", std::nullopt)),
            "time=\"2024-03-05 15:07:09\" level=info msg=x\n");
}

TEST(TextFormatter, ColourRecords) {
  ScopedTz tz("UTC0");
  Record with_fields = MakeRecord(LogLevel::kError, "failed", std::nullopt);
  with_fields.fields = {{"b", "x y"}, {"a", "1"}};
  const std::string time = "[2024-03-05 14:07:09]";
  const Case cases[] = {
      {"info with caller", MakeRecord(LogLevel::kInfo, "Update completed successfully"),
       "\x1b[36mINFO\x1b[0m" + time + "main.cpp:42 Update completed successfully" +
           std::string(15, ' ') + " \n"},
      {"one trailing line feed dropped, padding counts characters",
       MakeRecord(LogLevel::kWarning, "h\xc3\xa9llo\n", std::nullopt),
       "\x1b[33mWARN\x1b[0m" + time + " h\xc3\xa9llo" + std::string(39, ' ') + " \n"},
      {"long message not cut", MakeRecord(LogLevel::kFatal, std::string(50, 'x'), std::nullopt),
       "\x1b[31mFATA\x1b[0m" + time + " " + std::string(50, 'x') + " \n"},
      {"debug", MakeRecord(LogLevel::kDebug, "", std::nullopt),
       "\x1b[37mDEBU\x1b[0m" + time + " " + std::string(44, ' ') + " \n"},
      {"trace", MakeRecord(LogLevel::kTrace, "a\n\n", std::nullopt),
       "\x1b[37mTRAC\x1b[0m" + time + " a\n" + std::string(42, ' ') + " \n"},
      {"extra fields", with_fields,
       "\x1b[31mERRO\x1b[0m" + time + " failed" + std::string(38, ' ') +
           "  \x1b[31ma\x1b[0m=1 \x1b[31mb\x1b[0m=\"x y\"\n"},
  };
  ExpectFormatted(ColourTextRecord, cases);
}

TEST(TextFormatter, ColourOnlyForATerminalAndDecidedOnce) {
  ScopedTz tz("UTC0");
  Pty pty = Pty::Open();
  ScopedTempDir dir;
  sys::UniqueFd file(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  Record record = MakeRecord(LogLevel::kInfo, "Done");
  std::string plain = PlainTextRecord(record);
  std::string colour = ColourTextRecord(record);

  TextFormatter on_terminal;
  EXPECT_EQ(on_terminal.Format(record, pty.slave.get()), colour);
  EXPECT_EQ(on_terminal.Format(record, -1), colour);

  TextFormatter on_file;
  EXPECT_EQ(on_file.Format(record, file.get()), plain);
  EXPECT_EQ(on_file.Format(record, pty.slave.get()), plain);

  TextFormatter not_direct;
  EXPECT_EQ(not_direct.Format(record, -1), plain);
}

}  // namespace
}  // namespace logger
