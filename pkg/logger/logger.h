// The process-wide logger: levels, configuration and the logging calls.
//
//   logger::LogInfo("Mounting DMG: {}", path);   // records its own file and line
//   logger::LogFatal("Error mounting DMG: {}", err.message());  // then exit(1)
#pragma once

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "errors/errors.h"
#include "logger/clock.h"
#include "logger/json_formatter.h"
#include "logger/level.h"
#include "logger/output.h"
#include "logger/rotating_file_writer.h"
#include "logger/text_formatter.h"

namespace logger {

// A format string that also remembers where it was written, so a logging call
// records its own source location without the caller naming it.
template <typename... Args>
struct FormatAt {
  template <typename S>
  consteval FormatAt(const S& format,  // NOLINT: implicit by design
                     std::source_location where = std::source_location::current())
      : format(format), where(where) {}

  fmt::format_string<Args...> format;
  std::source_location where;
};

// What the logger takes from its process; tests hand in their own descriptors,
// a fixed clock or another exit.
struct Environment {
  int stdout_fd = STDOUT_FILENO;
  int stderr_fd = STDERR_FILENO;
  Clock now = SystemNow;
  std::function<void(int status)> exit = [](int status) { std::exit(status); };
};

// The size at which the log file is moved aside.
inline constexpr std::int64_t kLogFileLimit = 10 * kMegabyte;

class Logger {
 public:
  // Module-start defaults: JSON records, threshold info, no caller
  // information, output standard error.
  Logger() : Logger(Environment{}) {}
  explicit Logger(Environment env);

  // "json" or "text", exactly; any other name changes nothing. Each call
  // makes a new formatter, so the colour decision is taken afresh.
  void SetFormatter(std::string_view name);
  // "info", "warn", "error", "debug", "trace" after lower-casing; debug and
  // trace also switch caller reporting on. Any other name changes nothing.
  void SetLogLevel(std::string_view name);
  // Records go to standard output and the rotating log file at `path`, or to
  // the file alone when standard output cannot be queried. On failure (the
  // directory or the file cannot be made) nothing changes.
  errors::Status EnableLoggingToFile(const std::string& path);

  template <typename... Args>
  void LogInfo(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
    if (!Enabled(LogLevel::kInfo)) return;
    Log(LogLevel::kInfo, fmt::format(format.format, std::forward<Args>(args)...), format.where);
  }

  // Writes a fatal record, then ends the process with status 1, even when the
  // record was dropped or could not be written.
  template <typename... Args>
  [[noreturn]] void LogFatal(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
    if (Enabled(LogLevel::kFatal)) {
      Log(LogLevel::kFatal, fmt::format(format.format, std::forward<Args>(args)...), format.where);
    }
    env_.exit(1);
    std::abort();  // the exit action must not return
  }

  // Writes one record; the caller has checked Enabled(level).
  void Log(LogLevel level, std::string message, const std::source_location& where);
  bool Enabled(LogLevel level) const {
    return static_cast<int>(level) <= threshold_.load(std::memory_order_relaxed);
  }

  // Replaces where records go; tests use it for outputs that fail.
  void SetOutput(Output output);
  // The path of the last successful EnableLoggingToFile, or "".
  std::string LogFilePath();

 private:
  const Environment env_;
  std::atomic<int> threshold_;
  std::mutex mu_;  // guards everything below; held while a record is formatted and written
  Output output_;
  std::variant<JsonFormatter, TextFormatter> formatter_;
  bool report_caller_ = false;
  // From the last successful EnableLoggingToFile; never closed while in use.
  std::string file_path_;
  std::shared_ptr<RotatingFileWriter> file_writer_;
};

// The one logger of the process, created at first use and never destroyed.
Logger& SharedLogger();

inline void SetFormatter(std::string_view name) {
  SharedLogger().SetFormatter(name);
}
inline void SetLogLevel(std::string_view name) {
  SharedLogger().SetLogLevel(name);
}
inline errors::Status EnableLoggingToFile(const std::string& path) {
  return SharedLogger().EnableLoggingToFile(path);
}

template <typename... Args>
void LogInfo(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
  SharedLogger().LogInfo<Args...>(std::move(format), std::forward<Args>(args)...);
}

template <typename... Args>
[[noreturn]] void LogFatal(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
  SharedLogger().LogFatal<Args...>(std::move(format), std::forward<Args>(args)...);
}

}  // namespace logger
