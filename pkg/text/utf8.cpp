#include "utf8.h"

#include <utf8proc.h>

namespace text {

Decoded DecodeAt(std::string_view text, std::size_t pos) {
  utf8proc_int32_t cp = 0;
  utf8proc_ssize_t n =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                       static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0) return {};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

bool IsPrintable(char32_t code_point) {
  if (code_point == U' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(code_point))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:  // separators other than the ASCII space, controls, format, unassigned
      return false;
  }
}

std::size_t CountCodePoints(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    std::size_t n = DecodeAt(text, i).length;
    i += n == 0 ? 1 : n;
  }
  return count;
}

std::string LowerCase(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = DecodeAt(text, i);
    if (d.length == 0) {
      out += text[i++];
      continue;
    }
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t m =
        utf8proc_encode_char(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.code_point)), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(m));
    i += d.length;
  }
  return out;
}

bool IsSpace(char32_t code_point) {
  switch (code_point) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
      return true;
    default:
      break;
  }
  if (code_point < 0x100) return false;
  utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(code_point));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

std::string_view TrimTrailingSpace(std::string_view text) {
  std::size_t keep = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    Decoded d = DecodeAt(text, pos);
    std::size_t length = d.length == 0 ? 1 : d.length;
    if (d.length == 0 || !IsSpace(d.code_point)) keep = pos + length;
    pos += length;
  }
  return text.substr(0, keep);
}

}  // namespace text
