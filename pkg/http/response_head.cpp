#include "response_head.h"

#include "text/ascii.h"

namespace http {

std::string_view FieldValue(std::string_view value) {
  const size_t end = value.find_last_not_of(" \t\r\n");
  return text::TrimBlanks(end == std::string_view::npos ? std::string_view()
                                                        : value.substr(0, end + 1));
}

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

ResponseHead::Line ResponseHead::Feed(std::string_view line) {
  // Only an empty line ends a head. One of blanks alone continues the field
  // before it (a folded line), so what follows is still inside the head.
  if (WithoutLineEnd(line).empty()) {
    at_start_ = true;
    return Line::kEnd;
  }
  const bool first = at_start_;
  at_start_ = false;
  if (line.starts_with("HTTP/")) {
    if (!first) {
      malformed_line_ = WithoutLineEnd(line);
      return Line::kMalformed;
    }
    // Kept as sent; the status helpers drop the line end.
    status_line_ = line;
    location_.clear();
    content_encoding_.clear();
    seen_location_ = seen_content_encoding_ = false;
    return Line::kMore;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Line::kMore;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = FieldValue(line.substr(colon + 1));
  if (text::EqualsIgnoringAsciiCase(name, "Location") && !seen_location_) {
    seen_location_ = true;
    location_ = value;
  } else if (text::EqualsIgnoringAsciiCase(name, "Content-Encoding") && !seen_content_encoding_) {
    seen_content_encoding_ = true;
    content_encoding_ = value;
  }
  return Line::kMore;
}

}  // namespace http
