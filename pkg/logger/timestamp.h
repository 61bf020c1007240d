// The time layouts of records and backup names.
#pragma once

#include <string>

#include "clock.h"

namespace logger {

// Local time as "2024-03-05 14:07:09" (text records, colour form).
std::string LocalDateTime(TimePoint t);

// Local time in RFC 3339 to the second: "2024-03-05T14:07:09+01:00", with
// "Z" for a zero offset (JSON records).
std::string LocalRfc3339(TimePoint t);

// UTC with milliseconds cut, not rounded: "2024-03-05T14-07-09.532" (backup names).
std::string UtcBackupStamp(TimePoint t);

}  // namespace logger
