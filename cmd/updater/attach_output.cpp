#include "attach_output.h"

#include <utf8proc.h>

namespace updater {
namespace {

constexpr std::string_view kMarker = "/Volumes/";

bool IsSpace(utf8proc_int32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0:
      return true;
    default:
      break;
  }
  if (c < 0x100) return false;
  // Above Latin-1 the white-space characters are exactly the separators.
  utf8proc_category_t category = utf8proc_category(c);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

// Decodes forward so that an invalid byte counts as one character that is not
// white space, and a valid space after it is still seen as one.
std::string_view TrimTrailingSpace(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t keep = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t c = -1;
    utf8proc_ssize_t n = utf8proc_iterate(bytes + pos,
                                          static_cast<utf8proc_ssize_t>(text.size() - pos), &c);
    std::size_t length = n > 0 ? static_cast<std::size_t>(n) : 1;
    if (n <= 0 || !IsSpace(c)) keep = pos + length;
    pos += length;
  }
  return text.substr(0, keep);
}

}  // namespace

std::optional<std::string> MountPointFromAttachOutput(std::string_view output) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = output.find('\n', start);
    std::string_view line =
        output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (std::size_t at = line.find(kMarker); at != std::string_view::npos) {
      return std::string(TrimTrailingSpace(line.substr(at)));
    }
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

}  // namespace updater
