// Placeholder: ASCII-only escaping until the Unicode-aware version lands.
#include "quote.h"

#include <fmt/format.h>

namespace logger {

// Quote and backslash get a backslash, and control bytes and DEL become two hex digits. For
// example, a"b followed by a tab becomes "a\"b\x09" with the outer quotes included.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  // Reading each byte as unsigned char makes bytes 0x80 and above compare high, so they pass
  // through unescaped.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Returns true at the first byte outside the bare set; empty text needs no quoting.
bool NeedsQuoting(std::string_view text) {
  for (unsigned char c : text) {
    bool bare = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!bare) return true;
  }
  return false;
}

std::string ListText(const std::vector<std::string>& items) {
  // Items are joined as they are, without quoting, so {"a", "b c"} gives [a b c].
  return "[" + fmt::format("{}", fmt::join(items, " ")) + "]";
}

}  // namespace logger
