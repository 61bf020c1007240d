#include "level.h"

#include <string>

#include "text/utf8.h"

namespace logger {

std::string_view LevelText(LogLevel level) {
  switch (level) {
    case LogLevel::kFatal:
      return "fatal";
    case LogLevel::kError:
      return "error";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kDebug:
      return "debug";
    case LogLevel::kTrace:
      return "trace";
  }
  return "unknown";
}

std::optional<LogLevel> ThresholdFromName(std::string_view name) {
  std::string lower = text::LowerCase(name);
  if (lower == "error") return LogLevel::kError;
  if (lower == "warn") return LogLevel::kWarning;
  if (lower == "info") return LogLevel::kInfo;
  if (lower == "debug") return LogLevel::kDebug;
  if (lower == "trace") return LogLevel::kTrace;
  return std::nullopt;
}

}  // namespace logger
