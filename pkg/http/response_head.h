// A response head as libcurl hands it to the header callback, one line at a
// time with its line end: the status line, the fields that the client reads
// (Location and Content-Encoding, the first of each), and the empty line
// that ends the head. An interim (1xx) head is followed by another, which
// starts afresh. A line of blanks (spaces or tabs) does not end a head: it
// continues the field before it, as a folded line does.
//
// A status line comes only first in a head. Older libcurls (macOS 11's
// 7.64.1) also hand over a line that begins with "HTTP/" in the middle of a
// head, which later ones refuse; read as a status line it would swap the
// response's status, or turn a 200 into a redirect. Here it is a malformed
// head, and the exchange fails; so is one after a line of blanks, which
// would otherwise start a head that the server never sent.
#pragma once

#include <string>
#include <string_view>

namespace http {

// A line of a head without its line end (every CR and LF at its end).
std::string_view WithoutLineEnd(std::string_view line);
// A field's value as the head gives it, without the blanks around it and the
// line end after it.
std::string_view FieldValue(std::string_view value);

class ResponseHead {
 public:
  enum class Line {
    kMore,       // taken; more of the head follows
    kEnd,        // the empty line that ends the head
    kMalformed,  // the head cannot be read (malformed_line() says why)
  };
  Line Feed(std::string_view line);

  // The status line as sent, line end included.
  const std::string& status_line() const { return status_line_; }
  // The values, blanks around them removed.
  const std::string& location() const { return location_; }
  const std::string& content_encoding() const { return content_encoding_; }
  // The line refused by Feed, without its line end.
  const std::string& malformed_line() const { return malformed_line_; }

 private:
  bool at_start_ = true;  // the next line begins a head
  std::string status_line_;
  std::string location_;
  std::string content_encoding_;
  bool seen_location_ = false;
  bool seen_content_encoding_ = false;
  std::string malformed_line_;
};

}  // namespace http
