// Quoting of text-record values: every quoted text reads back to its input
// through an unquoter written here, holds only valid UTF-8 with no raw
// control characters, and escapes exactly what is not printable.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "text/quote.h"
#include "text/utf8.h"
#include "unicode_reference.h"

namespace {

using fuzz::Shown;

bool IsBare(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

// Letters, marks, numbers, punctuation and symbols are shown as they are.
using text::IsPrintable;

// Lower-case hexadecimal digits only, as the quoting writes them.
std::optional<std::uint32_t> Hex(std::string_view digits) {
  std::uint32_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint32_t>(d);
  }
  return value;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads the quoted text back to bytes, failing on anything the quoting never
// writes. `input` is the text that was quoted: an \xNN of a byte at or above
// 0x80 must stand for a byte that starts no valid UTF-8 sequence there.
void Unquote(std::string_view quoted, std::string_view input, std::string& out) {
  const std::string shown = "quoted " + Shown(quoted) + " of " + Shown(input);
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"',
             "quoted text is enclosed in double quotes", shown);
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    FUZZ_CHECK(c != '"', "a double quote inside is escaped", shown);
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    FUZZ_CHECK(i + 1 < body.size(), "a backslash starts an escape", shown);
    const char e = body[i + 1];
    i += 2;
    std::size_t digits = 0;
    switch (e) {
      case 'a':
        out += '\a';
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'v':
        out += '\v';
        continue;
      case '\\':
        out += '\\';
        continue;
      case '"':
        out += '"';
        continue;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        fuzz::Fail("every escape is one the quoting writes", shown);
    }
    FUZZ_CHECK(i + digits <= body.size(), "an escape has all its digits", shown);
    const std::optional<std::uint32_t> value = Hex(body.substr(i, digits));
    FUZZ_CHECK(value.has_value(), "escape digits are lower-case hexadecimal", shown);
    i += digits;
    if (e == 'x') {
      const auto b = static_cast<unsigned char>(*value);
      if (b < 0x80) {
        FUZZ_CHECK((b < 0x20 && b != '\a' && b != '\b' && b != '\f' && b != '\n' && b != '\r' &&
                    b != '\t' && b != '\v') ||
                       b == 0x7f,
                   "\\x stands only for a control byte without a letter escape, or DEL", shown);
      } else {
        char32_t cp;
        FUZZ_CHECK(out.size() < input.size() && fuzz::DecodeUtf8(input, out.size(), cp) == 0,
                   "\\x stands for a byte at or above 0x80 only where UTF-8 is invalid", shown);
      }
      out += static_cast<char>(b);
      continue;
    }
    const char32_t cp = *value;
    FUZZ_CHECK(e == 'u' ? cp >= 0x80 && cp <= 0xFFFF : cp > 0xFFFF && cp <= 0x10FFFF,
               "\\u is for U+0080..U+FFFF, \\U above", shown);
    FUZZ_CHECK(cp < 0xD800 || cp > 0xDFFF, "no surrogate is escaped", shown);
    FUZZ_CHECK(!IsPrintable(cp), "only non-printable characters are escaped", shown);
    AppendUtf8(out, cp);
  }
}

// Characters written as they are: valid UTF-8, printable, never a control.
void CheckRawCharacters(std::string_view quoted, std::string_view input) {
  const std::string shown = "quoted " + Shown(quoted) + " of " + Shown(input);
  for (std::size_t i = 0; i < quoted.size();) {
    char32_t cp = 0;
    const std::size_t n = fuzz::DecodeUtf8(quoted, i, cp);
    FUZZ_CHECK(n > 0, "quoted text is valid UTF-8", shown);
    FUZZ_CHECK(cp >= 0x20 && cp != 0x7f && !(cp >= 0x80 && cp <= 0x9f),
               "quoted text holds no raw control character", shown);
    FUZZ_CHECK(cp < 0x80 || IsPrintable(cp), "quoted text shows only printable characters raw",
               shown);
    i += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string quoted = text::Quote(input);
  CheckRawCharacters(quoted, input);
  std::string unquoted;
  Unquote(quoted, input, unquoted);
  FUZZ_CHECK(
      unquoted == input, "quoting round-trips",
      "input " + Shown(input) + "\nquoted " + Shown(quoted) + "\nread back " + Shown(unquoted));

  bool all_bare = true;
  for (unsigned char c : input) all_bare = all_bare && IsBare(c);
  const bool needs = text::NeedsQuoting(input);
  FUZZ_CHECK(needs == !all_bare, "NeedsQuoting is false exactly when every byte is bare",
             "input " + Shown(input) + (needs ? " needs quoting" : " needs none"));
  FUZZ_CHECK(text::TextValue(input) == (needs ? quoted : std::string(input)),
             "a text value is bare or quoted", "input " + Shown(input));
  return 0;
}
