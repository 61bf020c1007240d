#include "level.h"

#include <gtest/gtest.h>

namespace logger {
namespace {

TEST(Level, TextsInRecords) {
  EXPECT_EQ(LevelText(LogLevel::kFatal), "fatal");
  EXPECT_EQ(LevelText(LogLevel::kError), "error");
  EXPECT_EQ(LevelText(LogLevel::kWarning), "warning");
  EXPECT_EQ(LevelText(LogLevel::kInfo), "info");
  EXPECT_EQ(LevelText(LogLevel::kDebug), "debug");
  EXPECT_EQ(LevelText(LogLevel::kTrace), "trace");
}

TEST(Level, ThresholdNamesAreLowerCasedFirst) {
  struct Case {
    const char* name;
    std::optional<LogLevel> want;
  };
  const Case cases[] = {
      {"error", LogLevel::kError},  {"warn", LogLevel::kWarning}, {"info", LogLevel::kInfo},
      {"debug", LogLevel::kDebug},  {"trace", LogLevel::kTrace},  {"DEBUG", LogLevel::kDebug},
      {"Warn", LogLevel::kWarning}, {"warning", std::nullopt},    {"fatal", std::nullopt},
      {"", std::nullopt},           {" info", std::nullopt},      {"inf\xc3", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ThresholdFromName(c.name), c.want);
  }
}

}  // namespace
}  // namespace logger
