#include "logger.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "fs/make_dirs.h"
#include "fs/path.h"
#include "log_file.h"
#include "record.h"
#include "shared_logger.h"
#include "sys/unique_fd.h"

namespace logger {

Logger::Logger(Environment env)
    : env_(std::move(env)),
      threshold_(static_cast<int>(LogLevel::kInfo)),
      output_(FdOutput(env_.stderr_fd, "/dev/stderr")),
      formatter_(JsonFormatter{}) {}

void Logger::SetFormatter(std::string_view name) {
  if (name == "json") {
    std::lock_guard lock(mu_);
    formatter_ = JsonFormatter{};
  } else if (name == "text") {
    std::lock_guard lock(mu_);
    formatter_ = TextFormatter{};
  }
}

void Logger::SetLogLevel(std::string_view name) {
  std::optional<LogLevel> level = ThresholdFromName(name);
  if (!level) return;
  threshold_.store(static_cast<int>(*level), std::memory_order_relaxed);
  if (*level == LogLevel::kDebug || *level == LogLevel::kTrace) {
    std::lock_guard lock(mu_);
    report_caller_ = true;
  }
}

errors::Status Logger::EnableLoggingToFile(const std::string& path) {
  if (auto st = fs::MakeDirs(fs::DirName(path), 0755); !st.ok()) return st;
  // Only proves the file can be written; the writer opens it on the first record.
  if (auto probe = OpenLogFile(path, O_APPEND | O_CREAT, 0644); !probe.ok()) {
    return probe.error();
  }

  auto writer = std::make_shared<RotatingFileWriter>(path, kLogFileLimit, env_.now);
  struct stat st {};
  bool have_stdout = ::fstat(env_.stdout_fd, &st) == 0;

  std::lock_guard lock(mu_);
  file_writer_ = writer;
  output_ = have_stdout ? ConsoleTee(env_.stdout_fd, writer) : FileOutput(writer);
  return errors::Ok();
}

void Logger::Log(LogLevel level, std::string message, const std::source_location& where) {
  Record record{level, env_.now(), std::move(message), std::nullopt, {}};

  std::lock_guard lock(mu_);
  if (report_caller_)
    record.caller = CallSite{where.file_name(), where.line(), where.function_name()};
  std::string text = std::visit(
      [&](auto& formatter) {
        if constexpr (std::is_same_v<std::decay_t<decltype(formatter)>, TextFormatter>) {
          return formatter.Format(record, output_.direct_fd);
        } else {
          return formatter.Format(record);
        }
      },
      formatter_);
  if (auto st = output_.write(text); !st.ok()) {
    std::string line = "Failed to write to log, " + st.error().message() + "\n";
    (void)sys::WriteAll(env_.stderr_fd, line);
  }
}

void Logger::SetOutput(Output output) {
  std::lock_guard lock(mu_);
  output_ = std::move(output);
}

void Logger::LogAt(LogLevel level, fmt::string_view format, fmt::format_args args,
                   const std::source_location& where) {
  if (!Enabled(level)) return;
  Log(level, fmt::vformat(format, args), where);
}

void Logger::FatalAt(fmt::string_view format, fmt::format_args args,
                     const std::source_location& where) {
  LogAt(LogLevel::kFatal, format, args, where);
  env_.exit(1);
  std::abort();  // the exit action must not return
}

Logger& SharedLogger() {
  static Logger* shared = new Logger();  // never destroyed
  return *shared;
}

void SetFormatter(std::string_view name) {
  SharedLogger().SetFormatter(name);
}

void SetLogLevel(std::string_view name) {
  SharedLogger().SetLogLevel(name);
}

errors::Status EnableLoggingToFile(const std::string& path) {
  return SharedLogger().EnableLoggingToFile(path);
}

namespace internal {

void LogInfoAt(fmt::string_view format, fmt::format_args args, const std::source_location& where) {
  SharedLogger().LogAt(LogLevel::kInfo, format, args, where);
}

void LogFatalAt(fmt::string_view format, fmt::format_args args, const std::source_location& where) {
  SharedLogger().FatalAt(format, args, where);
}

}  // namespace internal

}  // namespace logger
