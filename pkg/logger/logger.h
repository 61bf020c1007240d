// The process-wide logger as the program uses it: its configuration and the
// logging calls.
//
//   logger::LogInfo("Mounting DMG: {}", path);   // records its own file and line
//   logger::LogFatal("Error mounting DMG: {}", err.message());  // then exit(1)
//
// This is the logging module's face. The logger itself (its lock, formatter,
// output and threshold) is the Logger class of shared_logger.h, which only
// the logging module and its tests include.
#pragma once

#include <fmt/core.h>

#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "errors/errors.h"

namespace logger {

// A format string that also remembers where it was written, so a logging call
// records its own source location without the caller naming it. The format is
// checked against the arguments' types when the call is compiled.
template <typename... Args>
struct FormatAt {
  template <typename S>
  consteval FormatAt(const S& format,  // NOLINT: implicit by design
                     std::source_location where = std::source_location::current())
      : format(format), where(where) {}

  fmt::format_string<Args...> format;
  std::source_location where;
};

// "json" or "text", exactly; any other name changes nothing. Each call makes
// a new formatter, so the colour decision is taken afresh.
void SetFormatter(std::string_view name);
// "info", "warn", "error", "debug", "trace" after lower-casing; debug and
// trace also switch caller reporting on. Any other name changes nothing.
void SetLogLevel(std::string_view name);
// Records go to standard output and the rotating log file at `path`, or to
// the file alone when standard output cannot be queried. On failure (the
// directory or the file cannot be made) nothing changes.
errors::Status EnableLoggingToFile(const std::string& path);

namespace internal {
// Where LogInfo and LogFatal hand their call to the shared logger: the format
// and its arguments still apart, so a call site is one call and a record
// below the threshold is never formatted.
void LogInfoAt(fmt::string_view format, fmt::format_args args, const std::source_location& where);
[[noreturn]] void LogFatalAt(fmt::string_view format, fmt::format_args args,
                             const std::source_location& where);
}  // namespace internal

// An info record with the formatted message.
template <typename... Args>
void LogInfo(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
  internal::LogInfoAt(format.format, fmt::make_format_args(args...), format.where);
}

// A fatal record with the formatted message, then the end of the process with
// status 1, even when the record was dropped or could not be written.
template <typename... Args>
[[noreturn]] void LogFatal(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
  internal::LogFatalAt(format.format, fmt::make_format_args(args...), format.where);
}

}  // namespace logger
