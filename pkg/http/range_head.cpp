#include "range_head.h"

#include "response_head.h"
#include "text/ascii.h"

namespace http {

namespace {

// Keeps the first value of a field.
void KeepFirst(std::string& field, bool& seen, std::string_view value) {
  if (seen) return;
  seen = true;
  field = value;
}

}  // namespace

std::optional<std::uint64_t> ParseByteCount(std::string_view digits) {
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size() ||
      !text::EqualsIgnoringAsciiCase(value.substr(0, kUnit.size()), kUnit)) {
    return std::nullopt;
  }
  value = text::TrimBlanks(value.substr(kUnit.size()));
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const auto first = ParseByteCount(value.substr(0, dash));
  const auto last = ParseByteCount(value.substr(dash + 1, slash - dash - 1));
  const auto total = ParseByteCount(value.substr(slash + 1));
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

void RangeHead::Feed(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    *this = RangeHead();
    return;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = FieldValue(line.substr(colon + 1));
  if (text::EqualsIgnoringAsciiCase(name, "ETag")) {
    KeepFirst(etag_, seen_etag_, value);
  } else if (text::EqualsIgnoringAsciiCase(name, "Last-Modified")) {
    KeepFirst(last_modified_, seen_last_modified_, value);
  } else if (text::EqualsIgnoringAsciiCase(name, "Content-Encoding")) {
    KeepFirst(content_encoding_, seen_content_encoding_, value);
  } else if (text::EqualsIgnoringAsciiCase(name, "Content-Length")) {
    KeepFirst(content_length_, seen_content_length_, value);
  } else if (text::EqualsIgnoringAsciiCase(name, "Content-Range")) {
    KeepFirst(content_range_, seen_content_range_, value);
  }
}

std::optional<std::uint64_t> RangeHead::content_length() const {
  return ParseByteCount(content_length_);
}

std::optional<ContentRange> RangeHead::content_range() const {
  return ParseContentRange(content_range_);
}

std::string RangeHead::Validator() const {
  // A strong ETag is a quoted string; "W/" marks a weak one.
  if (etag_.size() >= 2 && etag_.front() == '"' && etag_.back() == '"') return etag_;
  return last_modified_;
}

bool RangeHead::Uncoded() const {
  return content_encoding_.empty() || text::EqualsIgnoringAsciiCase(content_encoding_, "identity");
}

}  // namespace http
