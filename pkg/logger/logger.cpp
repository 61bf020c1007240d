// Placeholder implementation so the program builds; the full record layouts,
// the file writer and the tee replace it.
#include "logger.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "quote.h"

namespace logger {

std::string_view LevelText(LogLevel level) {
  switch (level) {
    case LogLevel::kFatal: return "fatal";
    case LogLevel::kError: return "error";
    case LogLevel::kWarning: return "warning";
    case LogLevel::kInfo: return "info";
    case LogLevel::kDebug: return "debug";
    case LogLevel::kTrace: return "trace";
  }
  return "unknown";
}

class Formatter {
 public:
  virtual ~Formatter() = default;
};

namespace {
errors::Status WriteFd(int fd, std::string_view data) {
  if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    return errors::Error("short write");
  }
  return errors::Ok();
}
}  // namespace

Logger::Logger()
    : threshold_(static_cast<int>(LogLevel::kInfo)),
      output_{[](std::string_view r) { return WriteFd(2, r); }, 2},
      exit_([](int status) { std::exit(status); }) {}

Logger::~Logger() = default;

void Logger::SetFormatter(std::string_view) {}

void Logger::SetLogLevel(std::string_view name) {
  if (name == "debug") {
    threshold_ = static_cast<int>(LogLevel::kDebug);
    std::lock_guard lock(mu_);
    report_caller_ = true;
  }
}

errors::Status Logger::EnableLoggingToFile(const std::string&) {
  std::lock_guard lock(mu_);
  output_ = Output{[](std::string_view r) { return WriteFd(1, r); }, -1};
  return errors::Ok();
}

void Logger::Log(LogLevel level, std::string message, const std::source_location& where) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string file = where.file_name();
  file = file.substr(file.rfind('/') + 1) + ":" + std::to_string(where.line());
  std::lock_guard lock(mu_);
  std::string record = fmt::format("time=\"{}\" level={}", stamp, LevelText(level));
  if (!message.empty()) record += " msg=" + (NeedsQuoting(message) ? Quote(message) : message);
  if (report_caller_) record += " file=" + Quote(file);
  record += '\n';
  if (auto st = output_.write(record); !st.ok()) {
    std::string line = "Failed to write to log, " + st.error().message() + "\n";
    (void)::write(2, line.data(), line.size());
  }
}

void Logger::SetOutput(Output output) {
  std::lock_guard lock(mu_);
  output_ = std::move(output);
}

void Logger::SetExitAction(std::function<void(int)> exit_action) {
  std::lock_guard lock(mu_);
  exit_ = std::move(exit_action);
}

Logger& SharedLogger() {
  static Logger* shared = new Logger();  // never destroyed
  return *shared;
}

}  // namespace logger
