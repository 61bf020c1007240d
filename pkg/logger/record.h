// One log record as the formatters receive it.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "clock.h"
#include "level.h"

namespace logger {

// Where a logging call stands in the source.
struct CallSite {
  std::string file;  // the source path as compiled
  unsigned line = 0;
  std::string function;  // the compiler's fully qualified name
};

struct Record {
  LogLevel level = LogLevel::kInfo;
  TimePoint time;
  std::string message;
  // Present only while caller reporting is on.
  std::optional<CallSite> caller;
  // Extra key=value fields; std::map keeps them in ascending byte order of keys.
  std::map<std::string, std::string> fields;
};

}  // namespace logger
