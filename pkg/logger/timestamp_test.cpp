#include "timestamp.h"

#include <gtest/gtest.h>

#include "logger/testing/clock.h"
#include "logger/testing/time_zone.h"

namespace logger {
namespace {

using namespace logger::testing;

TEST(Timestamp, LocalLayoutsFollowTheZone) {
  struct Case {
    const char* tz;  // POSIX zone strings, so no zone database is needed
    std::string date_time;
    std::string rfc3339;
  };
  const Case cases[] = {
      {"UTC0", "2024-03-05 14:07:09", "2024-03-05T14:07:09Z"},
      {"CET-1", "2024-03-05 15:07:09", "2024-03-05T15:07:09+01:00"},
      {"IST-5:30", "2024-03-05 19:37:09", "2024-03-05T19:37:09+05:30"},
      {"NST3:30", "2024-03-05 10:37:09", "2024-03-05T10:37:09-03:30"},
      {"HST10", "2024-03-05 04:07:09", "2024-03-05T04:07:09-10:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTz tz(c.tz);
    EXPECT_EQ(LocalDateTime(ExampleTime()), c.date_time);
    EXPECT_EQ(LocalRfc3339(ExampleTime()), c.rfc3339);
  }
}

TEST(Timestamp, MidnightIsHourZero) {
  ScopedTz tz("UTC0");
  using namespace std::chrono;
  TimePoint midnight = sys_days{year{2024} / 3 / 6} + milliseconds{999};
  EXPECT_EQ(LocalDateTime(midnight), "2024-03-06 00:00:00");
  EXPECT_EQ(LocalDateTime(midnight - seconds{1}), "2024-03-05 23:59:59");
}

TEST(Timestamp, BackupStampIsUtcWithMillisecondsCut) {
  ScopedTz tz("CET-1");
  using namespace std::chrono;
  EXPECT_EQ(UtcBackupStamp(ExampleTime()), "2024-03-05T14-07-09.532");
  EXPECT_EQ(UtcBackupStamp(ExampleTime() + microseconds{999}), "2024-03-05T14-07-09.532");
  EXPECT_EQ(UtcBackupStamp(sys_days{year{2024} / 1 / 2}), "2024-01-02T00-00-00.000");
}

}  // namespace
}  // namespace logger
