// What a response head says about continuing its body in a later request:
// its validators (ETag, Last-Modified), its length, its coding and, in a
// 206 response, the range it carries. Read line by line as libcurl hands
// the head over, beside ResponseHead. Private to pkg/http.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// A Content-Range of bytes: "bytes FIRST-LAST/TOTAL".
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
};

// A decimal number of bytes: digits only, no sign, at most 18 of them.
std::optional<std::uint64_t> ParseByteCount(std::string_view digits);

// "bytes FIRST-LAST/TOTAL" with FIRST <= LAST < TOTAL; nullopt for anything
// else ("bytes */TOTAL", an unknown "*" total, other units).
std::optional<ContentRange> ParseContentRange(std::string_view value);

class RangeHead {
 public:
  // One line of a head, with its line end; a status line starts afresh, so
  // that the fields are those of the last head fed. The first of each field
  // counts.
  void Feed(std::string_view line);

  // The values, blanks around them removed; empty: absent.
  const std::string& etag() const { return etag_; }
  const std::string& last_modified() const { return last_modified_; }
  const std::string& content_encoding() const { return content_encoding_; }
  // nullopt: absent or not a number of bytes.
  std::optional<std::uint64_t> content_length() const;
  // nullopt: absent or not a range of bytes.
  std::optional<ContentRange> content_range() const;

  // What an If-Range carries for this response: its strong ETag, or else its
  // Last-Modified; empty when it has neither (a weak ETag does not count).
  std::string Validator() const;
  // The body is sent as it is stored: no Content-Encoding, or "identity".
  bool Uncoded() const;

 private:
  std::string etag_, last_modified_, content_encoding_, content_length_, content_range_;
  bool seen_etag_ = false, seen_last_modified_ = false, seen_content_encoding_ = false,
       seen_content_length_ = false, seen_content_range_ = false;
};

}  // namespace http
