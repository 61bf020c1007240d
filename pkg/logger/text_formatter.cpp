#include "text_formatter.h"

#include <fmt/format.h>
#include <termios.h>

#include <string_view>

#include "fs/path.h"
#include "text/quote.h"
#include "text/utf8.h"
#include "timestamp.h"

namespace logger {

namespace {

// The caller values of text records: no function name, and the file as its
// base name and line, which is all a reader needs to find the call.
struct CallerValues {
  std::string function;
  std::string file;
};

CallerValues CallerOf(const Record& record) {
  if (!record.caller) return {};
  return {"", fmt::format("{}:{}", fs::BaseName(record.caller->file), record.caller->line)};
}

int ColourCode(LogLevel level) {
  switch (level) {
    case LogLevel::kFatal:
    case LogLevel::kError:
      return 31;
    case LogLevel::kWarning:
      return 33;
    case LogLevel::kInfo:
      return 36;
    case LogLevel::kDebug:
    case LogLevel::kTrace:
      return 37;
  }
  return 37;
}

std::string ShortUpperLevel(LogLevel level) {
  std::string text(LevelText(level).substr(0, 4));
  for (char& c : text) c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool IsTerminal(int fd) {
  struct termios attrs {};
  return fd >= 0 && ::tcgetattr(fd, &attrs) == 0;
}

}  // namespace

std::string PlainTextRecord(const Record& record) {
  std::string out = "time=" + text::TextValue(LocalDateTime(record.time));
  out += " level=";
  out += LevelText(record.level);
  if (!record.message.empty()) out += " msg=" + text::TextValue(record.message);
  CallerValues caller = CallerOf(record);
  if (!caller.function.empty()) out += " func=" + text::TextValue(caller.function);
  if (!caller.file.empty()) out += " file=" + text::TextValue(caller.file);
  for (const auto& [key, value] : record.fields) out += " " + key + "=" + text::TextValue(value);
  out += '\n';
  return out;
}

std::string ColourTextRecord(const Record& record) {
  int code = ColourCode(record.level);
  CallerValues caller = CallerOf(record);
  std::string caller_text = caller.file;
  if (!caller.file.empty() && !caller.function.empty()) {
    caller_text += " " + caller.function;
  } else if (caller.file.empty()) {
    caller_text = caller.function;
  }

  std::string_view message = record.message;
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);

  std::string out = fmt::format("\x1b[{}m{}\x1b[0m[{}]{} ", code, ShortUpperLevel(record.level),
                                LocalDateTime(record.time), caller_text);
  out += message;
  // The column is counted in characters, not bytes, so non-ASCII text lines up.
  std::size_t width = text::CountCodePoints(message);
  if (width < 44) out.append(44 - width, ' ');
  out += ' ';
  for (const auto& [key, value] : record.fields) {
    out += fmt::format(" \x1b[{}m{}\x1b[0m=", code, key) + text::TextValue(value);
  }
  out += '\n';
  return out;
}

std::string TextFormatter::Format(const Record& record, int direct_fd) {
  if (!colour_) colour_ = IsTerminal(direct_fd);
  return *colour_ ? ColourTextRecord(record) : PlainTextRecord(record);
}

}  // namespace logger
