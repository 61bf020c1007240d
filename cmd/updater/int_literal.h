// Integer literals as the command line accepts them for numeric flags.
#pragma once

#include <cstdint>
#include <string_view>

#include "errors/errors.h"

namespace updater {

// Reads an optional "+" or "-", then decimal digits, or a base prefix "0x"/"0X"
// (16), "0o"/"0O" or a bare leading "0" (8), "0b"/"0B" (2) and its digits. A
// single "_" may stand between two digits or between the prefix and the first
// digit. Fails with "parse error" when the text is not such a literal, and with
// "value out of range" when it is one outside the signed 64-bit range.
errors::Result<std::int64_t> ParseIntLiteral(std::string_view text);

}  // namespace updater
