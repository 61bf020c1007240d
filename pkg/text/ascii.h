// The ASCII rules of protocols and system texts: case and blanks. Bytes
// outside ASCII are left as they are.
#pragma once

#include <string>
#include <string_view>

namespace text {

// `text` with A-Z as a-z.
std::string AsciiLower(std::string_view text);

// True when `a` and `b` are the same but for the case of A-Z.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// `text` without the spaces and tabs at either end.
std::string_view TrimBlanks(std::string_view text);

}  // namespace text
