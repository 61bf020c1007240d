#include "json_formatter.h"

#include <fmt/format.h>

#include <map>

#include "text/utf8.h"
#include "timestamp.h"

namespace logger {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      text::Decoded d = text::DecodeAt(text, i);
      if (d.length == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text.substr(i, d.length));
        i += d.length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        out += fmt::format("\\u{:04x}", c);
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string JsonFormatter::Format(const Record& record) const {
  // The fixed keys win over extra fields of the same name.
  std::map<std::string, std::string> members = record.fields;
  members["time"] = LocalRfc3339(record.time);
  members["msg"] = record.message;
  members["level"] = std::string(LevelText(record.level));
  if (record.caller) {
    if (!record.caller->function.empty()) members["func"] = record.caller->function;
    members["file"] = fmt::format("{}:{}", record.caller->file, record.caller->line);
  }

  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ',';
    out += JsonString(key) + ":" + JsonString(value);
  }
  out += "}\n";
  return out;
}

}  // namespace logger
