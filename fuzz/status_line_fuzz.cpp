// Status lines, as the client reports a response's code and text.
//
// Any line: the code is that of a reference reader written here (three
// digits after the protocol version and its blanks, then a blank or the
// end; 0 when the line has none); an HTTP/1.x or 0.x line's text is the rest
// of the line after the version and its blanks, without the line end, taken
// from the line itself; any other version's text is the code, followed by
// its standard phrase only where there is one (100-599). Nothing the client
// reports comes from outside the line and the phrase table, and a line
// without a code always reads as code 0 ("bad status: 0 ..." in the step).
//
// Half the inputs are raw lines; the other half are built from a version,
// blanks, a code and a reason from the data, so that most of them are well
// formed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "http/http_status.h"

namespace {

using fuzz::Shown;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// The rest of the line after the version and the blanks that follow it.
std::string_view Rest(std::string_view line) {
  line = WithoutLineEnd(line);
  size_t at = 0;
  while (at < line.size() && !IsBlank(line[at])) ++at;
  if (at == line.size()) return {};
  while (at < line.size() && IsBlank(line[at])) ++at;
  return line.substr(at);
}

int ReferenceCode(std::string_view line) {
  const std::string_view rest = Rest(line);
  if (rest.size() < 3) return 0;
  for (size_t i = 0; i < 3; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return 0;
  }
  if (rest.size() > 3 && !IsBlank(rest[3])) return 0;
  return (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
}

std::string Built(std::string_view data) {
  static constexpr std::string_view kVersions[] = {"HTTP/1.1", "HTTP/1.0", "HTTP/2",   "HTTP/3",
                                                   "HTTP/0.9", "HTTP/1.1", "HTTP/2.0", "HTTP/"};
  static constexpr std::string_view kBlanks[] = {" ", " ", "  ", "\t", "", " \t "};
  static constexpr std::string_view kEnds[] = {"\r\n", "\r\n", "\n", "", "\r", "\r\n\r\n"};
  if (data.size() < 6) return std::string(data);
  auto pick = [&](auto& table, size_t i) {
    return table[static_cast<unsigned char>(data[i]) % std::size(table)];
  };
  std::string line(pick(kVersions, 0));
  line += pick(kBlanks, 1);
  // A code from 100 to 599 mostly; now and then any three characters.
  const unsigned code =
      100 + (static_cast<unsigned char>(data[2]) << 8 | static_cast<unsigned char>(data[3])) % 500;
  line += data[4] % 8 == 0 ? std::string(data.substr(2, 3)) : std::to_string(code);
  line += pick(kBlanks, 4);
  line += data.substr(6);
  line += pick(kEnds, 5);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string line = data[0] % 2 ? Built(raw) : std::string(raw);

  const int code = http::StatusCodeOf(line);
  const std::string text = http::StatusTextOf(line);
  const int want_code = ReferenceCode(line);
  const std::string shown = "line " + Shown(line) + "\ncode " + std::to_string(code) +
                            " (reference " + std::to_string(want_code) + ")\ntext " + Shown(text);
  FUZZ_CHECK(code == want_code, "the code is the three digits after the version", shown);
  FUZZ_CHECK(code >= 0 && code <= 999, "the code has three digits at most", shown);

  const bool http1 = line.starts_with("HTTP/1.") || line.starts_with("HTTP/0.");
  if (http1) {
    FUZZ_CHECK(text == Rest(line), "an HTTP/1 text is the line after its version, as sent", shown);
    return 0;
  }
  const std::string digits = std::to_string(code);
  const std::string_view phrase = http::ReasonPhrase(code);
  FUZZ_CHECK(phrase.empty() || (code >= 100 && code <= 599),
             "only codes from 100 to 599 have a standard phrase", shown);
  FUZZ_CHECK(
      phrase.find_first_of("\r\n") == std::string_view::npos && phrase == WithoutLineEnd(phrase),
      "a standard phrase is one plain line", shown);
  const std::string want = phrase.empty() ? digits : digits + " " + std::string(phrase);
  FUZZ_CHECK(text == want, "a text without a phrase of its own is the code and its standard phrase",
             shown);
  return 0;
}
