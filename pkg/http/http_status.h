// The code and the text of a response's status line.
#pragma once

#include <string>
#include <string_view>

namespace http {

// The code of a status line ("HTTP/1.1 404 Not Found" -> 404), 0 when it has none.
int StatusCodeOf(std::string_view status_line);

// The text of a status line as sent, after the protocol version, leading
// blanks and the line end: "404 Not Found", "299 Fine", "204".
// HTTP/2 and later send no reason phrase, so they get the code and its
// standard reason phrase ("404 Not Found"), or the code alone when it has none.
std::string StatusTextOf(std::string_view status_line);

// The standard reason phrase of `code`, empty for an unregistered code.
std::string_view ReasonPhrase(int code);

}  // namespace http
