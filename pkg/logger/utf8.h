// UTF-8 decoding and character classes, backed by utf8proc's Unicode tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace logger {

struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;  // 0 when text[pos] does not start a valid sequence
};

// The character that starts at `pos`. Overlong forms, surrogates, values
// above U+10FFFF and cut-off sequences count as invalid.
Decoded DecodeAt(std::string_view text, std::size_t pos);

// Letters, marks, numbers, punctuation, symbols, and the ASCII space.
bool IsPrintable(char32_t code_point);

// Characters in `text`, each invalid byte counting as one.
std::size_t CountCodePoints(std::string_view text);

// `text` in Unicode lower case; invalid bytes are kept as they are.
std::string LowerCase(std::string_view text);

}  // namespace logger
