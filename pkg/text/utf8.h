// UTF-8 decoding and character classes, backed by utf8proc's Unicode tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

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

// Unicode white space: the ASCII tab, line feed, vertical tab, form feed,
// carriage return and space, U+0085, U+00A0, and above Latin-1 exactly the
// separators (Zs, Zl, Zp).
bool IsSpace(char32_t code_point);

// `text` without the white space at its end. Decoded forward, so that an
// invalid byte counts as one character that is not white space, and a valid
// space after it is still seen as one.
std::string_view TrimTrailingSpace(std::string_view text);

}  // namespace text
