// What the fuzz targets share: stopping on a broken property with a readable
// report, and showing texts with their bytes visible.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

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
#define FUZZ_CHECK(cond, property, detail) \
  do {                                     \
    if (!(cond)) ::fuzz::Fail(property, (detail)); \
  } while (false)
