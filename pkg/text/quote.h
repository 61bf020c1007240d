// Quoting of texts as the log records and error messages show them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace text {

// The text in double quotes, with \" and \\, the C escapes \a \b \f \n \r \t
// \v, \xNN for other control bytes, DEL and invalid UTF-8, and \uNNNN or
// \UNNNNNNNN for other non-printable characters. Printable characters
// (letters, marks, numbers, punctuation, symbols, ASCII space) stay as they are.
std::string Quote(std::string_view text);

// True unless every byte is an ASCII letter or digit or one of - . _ / @ ^ +;
// the empty text needs no quotes.
bool NeedsQuoting(std::string_view text);

// A value of a text record: bare when it needs no quoting, else Quote(text).
std::string TextValue(std::string_view text);

// A list in its default text form: "[a b c]".
std::string ListText(const std::vector<std::string>& items);

}  // namespace text
