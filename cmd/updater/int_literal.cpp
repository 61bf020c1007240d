#include "int_literal.h"

#include <optional>

namespace updater {

namespace {

constexpr std::uint64_t kMostNegativeMagnitude = std::uint64_t{1} << 63;

// The value of `c` as a digit of `base`, or nothing.
std::optional<unsigned> DigitValue(char c, unsigned base) {
  unsigned d;
  if (c >= '0' && c <= '9') {
    d = static_cast<unsigned>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    d = static_cast<unsigned>(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    d = static_cast<unsigned>(c - 'A' + 10);
  } else {
    return std::nullopt;
  }
  if (d >= base) return std::nullopt;
  return d;
}

}  // namespace

errors::Result<std::int64_t> ParseIntLiteral(std::string_view text) {
  const errors::Error parse_error("parse error");
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }

  unsigned base = 10;
  // A prefix counts as a digit for the rule that "_" must follow a digit.
  bool after_digit = false;
  if (text.size() >= 2 && text[0] == '0') {
    const char prefix = text[1];
    if (prefix == 'x' || prefix == 'X') base = 16;
    if (prefix == 'o' || prefix == 'O') base = 8;
    if (prefix == 'b' || prefix == 'B') base = 2;
    if (base != 10) {
      text.remove_prefix(2);
      after_digit = true;
    } else {
      base = 8;  // a bare leading "0" is itself an octal digit and stays in the text
    }
  }

  // The whole text is checked before any range question is asked, so a text
  // that is not a literal is always a parse error, however long its digits.
  std::uint64_t magnitude = 0;
  bool too_large = false;
  bool any_digit = false;
  bool after_underscore = false;
  for (char c : text) {
    if (c == '_') {
      if (!after_digit) return parse_error;
      after_digit = false;
      after_underscore = true;
      continue;
    }
    const std::optional<unsigned> d = DigitValue(c, base);
    if (!d) return parse_error;
    after_digit = true;
    after_underscore = false;
    any_digit = true;
    if (too_large) continue;
    if (magnitude > (kMostNegativeMagnitude - *d) / base) {
      too_large = true;
      continue;
    }
    magnitude = magnitude * base + *d;
  }
  if (!any_digit || after_underscore) return parse_error;

  const std::uint64_t limit = negative ? kMostNegativeMagnitude : kMostNegativeMagnitude - 1;
  if (too_large || magnitude > limit) return errors::Error("value out of range");
  if (negative) return static_cast<std::int64_t>(-magnitude);  // two's complement wrap for -2^63
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace updater
