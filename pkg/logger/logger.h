// The process-wide logger: levels, configuration and the logging calls.
//
//   logger::LogInfo("Mounting DMG: {}", path);   // records its own file and line
//   logger::LogFatal("Error mounting DMG: {}", err.message());  // then exit(1)
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "errors/errors.h"

namespace logger {

// Most severe first; a record is written when its level <= the threshold.
enum class LogLevel : int { kFatal, kError, kWarning, kInfo, kDebug, kTrace };

// "fatal", "error", "warning", "info", "debug", "trace".
std::string_view LevelText(LogLevel level);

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

// Where finished records go, one whole record per call.
struct Output {
  std::function<errors::Status(std::string_view record)> write;
  // The descriptor when the output is directly an open file of the process;
  // -1 for the console tee and the file writer. Only such an output can be a
  // terminal for the colour decision.
  int direct_fd = -1;
};

class Formatter;

class Logger {
 public:
  // Module-start defaults: JSON records, threshold info, no caller
  // information, output standard error, exit action the process exit.
  Logger();
  ~Logger();

  // "json" or "text", exactly; any other name changes nothing.
  void SetFormatter(std::string_view name);
  // "info", "warn", "error", "debug", "trace" after lower-casing; debug and
  // trace also switch caller reporting on. Any other name changes nothing.
  void SetLogLevel(std::string_view name);
  // Records go to standard output and the rotating log file at `path`, or to
  // the file alone when standard output cannot be queried.
  errors::Status EnableLoggingToFile(const std::string& path);

  template <typename... Args>
  void LogInfo(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
    if (!Enabled(LogLevel::kInfo)) return;
    Log(LogLevel::kInfo, fmt::format(format.format, std::forward<Args>(args)...),
        format.where);
  }

  template <typename... Args>
  [[noreturn]] void LogFatal(FormatAt<std::type_identity_t<Args>...> format,
                             Args&&... args) {
    if (Enabled(LogLevel::kFatal)) {
      Log(LogLevel::kFatal, fmt::format(format.format, std::forward<Args>(args)...),
          format.where);
    }
    exit_(1);
    std::abort();  // the exit action must not return
  }

  // Writes one record unless the threshold drops it.
  void Log(LogLevel level, std::string message, const std::source_location& where);
  bool Enabled(LogLevel level) const {
    return static_cast<int>(level) <= threshold_.load(std::memory_order_relaxed);
  }

  // For tests: where records go, and what ends the process.
  void SetOutput(Output output);
  void SetExitAction(std::function<void(int status)> exit_action);

 private:
  std::atomic<int> threshold_;
  std::mutex mu_;  // guards output_, formatter_, report_caller_
  Output output_;
  std::unique_ptr<Formatter> formatter_;
  bool report_caller_ = false;
  std::function<void(int)> exit_;
};

// The one logger of the process, created at first use and never destroyed.
Logger& SharedLogger();

inline void SetFormatter(std::string_view name) { SharedLogger().SetFormatter(name); }
inline void SetLogLevel(std::string_view name) { SharedLogger().SetLogLevel(name); }
inline errors::Status EnableLoggingToFile(const std::string& path) {
  return SharedLogger().EnableLoggingToFile(path);
}

template <typename... Args>
void LogInfo(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
  SharedLogger().LogInfo<Args...>(std::move(format), std::forward<Args>(args)...);
}

template <typename... Args>
[[noreturn]] void LogFatal(FormatAt<std::type_identity_t<Args>...> format,
                           Args&&... args) {
  SharedLogger().LogFatal<Args...>(std::move(format), std::forward<Args>(args)...);
}

}  // namespace logger
