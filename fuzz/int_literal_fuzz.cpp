// The process-ID literal against a reference parser written here from the
// documented rules: an optional sign, a base prefix (0x, 0o, 0b, or a bare
// leading 0 for octal), digits of that base with single "_" between digits
// (or right after a prefix), and the signed 64-bit range. The reference
// splits the text into its parts first and computes the value in 128 bits,
// so it shares no step with the parser's digit loop.
//
// Half the inputs are raw text; the other half are built from the data as
// sign, prefix and a run of digits and "_", so that most of them are
// literals and the range checks are reached.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "int_literal.h"

namespace {

using fuzz::Shown;

struct Expected {
  std::optional<std::int64_t> value;
  std::string error;  // "parse error" or "value out of range" when no value
};

int DigitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

Expected Reference(std::string_view text) {
  const Expected parse_error{std::nullopt, "parse error"};
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // Where the digits start, and whether a "_" may come first (after a prefix).
  std::string_view digits = text;
  bool underscore_may_lead = false;
  if (text.size() >= 2 && text[0] == '0') {
    switch (text[1]) {
      case 'x':
      case 'X':
        base = 16;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      case 'b':
      case 'B':
        base = 2;
        break;
      default:
        base = 8;
        break;
    }
    if (base != 8 || text[1] == 'o' || text[1] == 'O') {
      digits = text.substr(2);
      underscore_may_lead = true;
    }
  }
  // Underscores: single, between digits, or first after a prefix.
  if (digits.empty()) return parse_error;
  if (digits.front() == '_' && !underscore_may_lead) return parse_error;
  if (digits.back() == '_') return parse_error;
  if (digits.find("__") != std::string_view::npos) return parse_error;
  std::string plain;
  for (char c : digits) {
    if (c != '_') plain += c;
  }
  if (plain.empty()) return parse_error;
  for (char c : plain) {
    if (DigitOf(c) >= base) return parse_error;
  }
  // The magnitude, saturated just past 2^63.
  constexpr __int128 kPastRange = (static_cast<__int128>(1) << 63) + 1;
  __int128 magnitude = 0;
  for (char c : plain) {
    magnitude = magnitude * base + DigitOf(c);
    if (magnitude > kPastRange) magnitude = kPastRange;
  }
  const __int128 value = negative ? -magnitude : magnitude;
  if (value > INT64_MAX || value < INT64_MIN) return {std::nullopt, "value out of range"};
  return {static_cast<std::int64_t>(value), ""};
}

// Sign, prefix, then digits and "_" drawn from the data.
std::string Built(std::string_view data) {
  static constexpr std::string_view kSigns[] = {"", "", "+", "-"};
  static constexpr std::string_view kPrefixes[] = {"", "0", "0x", "0X", "0o", "0O", "0b", "0B", ""};
  static constexpr std::string_view kAlphabet = "0123456789abcdefABCDEF_0011__7fFgz";
  if (data.size() < 2) return std::string(data);
  std::string text(kSigns[static_cast<unsigned char>(data[0]) % std::size(kSigns)]);
  text += kPrefixes[static_cast<unsigned char>(data[1]) % std::size(kPrefixes)];
  for (unsigned char c : data.substr(2)) text += kAlphabet[c % kAlphabet.size()];
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string text = data[0] % 2 ? Built(raw) : std::string(raw);

  const errors::Result<std::int64_t> got = updater::ParseIntLiteral(text);
  const Expected want = Reference(text);
  const std::string shown =
      "text " + Shown(text) + "\ngot " +
      (got.ok() ? std::to_string(got.value()) : "error " + Shown(got.error().message())) +
      "\nwant " + (want.value ? std::to_string(*want.value) : "error " + Shown(want.error));
  FUZZ_CHECK(got.ok() == want.value.has_value(), "a literal parses exactly when the rules say so",
             shown);
  if (got.ok()) {
    FUZZ_CHECK(got.value() == *want.value, "a literal has the value of its digits in its base",
               shown);
  } else {
    FUZZ_CHECK(got.error().message() == want.error,
               "a text that is no literal is a parse error, a literal out of range is out of range",
               shown);
  }
  return 0;
}
