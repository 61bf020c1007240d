// What the fuzz targets share: stopping on a broken property with a readable
// report, showing texts with their bytes visible, reading choices from the
// input, and the small text rules the reference models use.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// Reads the input front to back; past its end every read gives 0 or nothing.
struct Reader {
  std::string_view data;
  std::uint8_t Byte() {
    if (data.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(data[0]);
    data.remove_prefix(1);
    return b;
  }
  std::string_view Take(std::size_t n) {
    n = std::min(n, data.size());
    std::string_view taken = data.substr(0, n);
    data.remove_prefix(n);
    return taken;
  }
  template <std::size_t N>
  std::string_view Pick(const std::string_view (&table)[N]) {
    return table[Byte() % N];
  }
};

// ASCII lower case, as the protocols compare names.
inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Without the spaces and tabs around it.
inline std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The text as a C string literal, every byte outside printable ASCII as \xNN.
inline std::string Shown(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

[[noreturn]] inline void Fail(const char* property, const std::string& detail) {
  std::fprintf(stderr, "\nproperty broken: %s\n%s\n", property, detail.c_str());
  std::abort();  // libFuzzer saves the input as a crash artifact
}

}  // namespace fuzz

// Checks a property that must hold for every input; `detail` is evaluated only
// when it fails.
#define FUZZ_CHECK(cond, property, detail)         \
  do {                                             \
    if (!(cond)) ::fuzz::Fail(property, (detail)); \
  } while (false)
