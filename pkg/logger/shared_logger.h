// The logger itself: its lock, formatter, output and threshold, and the one
// instance of the process. Only the logging module and its tests include this
// header; the program uses the face, logger.h.
#pragma once

#include <fmt/core.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "clock.h"
#include "errors/errors.h"
#include "json_formatter.h"
#include "level.h"
#include "logger.h"
#include "output.h"
#include "rotating_file_writer.h"
#include "text_formatter.h"

namespace logger {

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

  // As the functions of the same names in logger.h, for this logger.
  void SetFormatter(std::string_view name);
  void SetLogLevel(std::string_view name);
  errors::Status EnableLoggingToFile(const std::string& path);

  template <typename... Args>
  void LogInfo(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
    LogAt(LogLevel::kInfo, format.format, fmt::make_format_args(args...), format.where);
  }

  // Writes a fatal record, then ends the process with status 1, even when the
  // record was dropped or could not be written.
  template <typename... Args>
  [[noreturn]] void LogFatal(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
    FatalAt(format.format, fmt::make_format_args(args...), format.where);
  }

  // Formats and writes one record when `level` passes the threshold.
  void LogAt(LogLevel level, fmt::string_view format, fmt::format_args args,
             const std::source_location& where);
  // A fatal record as LogAt, then the exit action with status 1.
  [[noreturn]] void FatalAt(fmt::string_view format, fmt::format_args args,
                            const std::source_location& where);

  // Writes one record; the caller has checked Enabled(level).
  void Log(LogLevel level, std::string message, const std::source_location& where);
  bool Enabled(LogLevel level) const {
    return static_cast<int>(level) <= threshold_.load(std::memory_order_relaxed);
  }

  // Replaces where records go; tests use it for outputs that fail.
  void SetOutput(Output output);

 private:
  const Environment env_;
  std::atomic<int> threshold_;
  std::mutex mu_;  // guards everything below; held while a record is formatted and written
  Output output_;
  std::variant<JsonFormatter, TextFormatter> formatter_;
  bool report_caller_ = false;
  // From the last successful EnableLoggingToFile; never closed while in use.
  std::shared_ptr<RotatingFileWriter> file_writer_;
};

// The one logger of the process, created at first use and never destroyed.
Logger& SharedLogger();

}  // namespace logger
