#include "timestamp.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>

namespace logger {

namespace {

std::time_t Seconds(TimePoint t) {
  return static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
}

std::tm Local(TimePoint t) {
  std::time_t secs = Seconds(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

std::string DateTime(const std::tm& tm, char date_time_separator, char time_separator) {
  return fmt::format("{:04d}-{:02d}-{:02d}{}{:02d}{}{:02d}{}{:02d}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, date_time_separator, tm.tm_hour, time_separator,
                     tm.tm_min, time_separator, tm.tm_sec);
}

}  // namespace

std::string LocalDateTime(TimePoint t) {
  return DateTime(Local(t), ' ', ':');
}

std::string LocalRfc3339(TimePoint t) {
  std::tm tm = Local(t);
  std::string out = DateTime(tm, 'T', ':');
  long offset = tm.tm_gmtoff;
  if (offset == 0) return out + "Z";
  char sign = offset < 0 ? '-' : '+';
  offset = std::labs(offset);
  return out + fmt::format("{}{:02d}:{:02d}", sign, offset / 3600, offset % 3600 / 60);
}

std::string UtcBackupStamp(TimePoint t) {
  auto millis = std::chrono::floor<std::chrono::milliseconds>(t);
  auto secs = std::chrono::floor<std::chrono::seconds>(millis);
  std::time_t whole = Seconds(secs);
  std::tm tm{};
  gmtime_r(&whole, &tm);
  return fmt::format("{}.{:03d}", DateTime(tm, 'T', '-'), (millis - secs).count());
}

}  // namespace logger
