// Severity levels: their texts and the names the threshold can be set by.
#pragma once

#include <optional>
#include <string_view>

namespace logger {

// Most severe first; a record is written when its level <= the threshold.
enum class LogLevel : int { kFatal, kError, kWarning, kInfo, kDebug, kTrace };

// "fatal", "error", "warning", "info", "debug", "trace".
std::string_view LevelText(LogLevel level);

// The level a threshold name selects after lower-casing: "error", "warn",
// "info", "debug", "trace". Nothing for any other name, "warning", "fatal"
// and "" included.
std::optional<LogLevel> ThresholdFromName(std::string_view name);

}  // namespace logger
