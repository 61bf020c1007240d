#include "url_mask.h"

#include "http_url.h"

namespace http {

std::string MaskURLPassword(std::string_view url) {
  // The "scheme:" before the authority, if any.
  const size_t name = SchemeNameLength(url);
  const size_t scheme = name == 0 ? 0 : name + 1;
  if (url.substr(scheme, 2) != "//") return std::string(url);
  const size_t authority = scheme + 2;
  size_t end = url.find_first_of("/?#", authority);
  if (end == std::string_view::npos) end = url.size();
  // The host follows the last "@", so a password may itself hold "@".
  size_t at = url.substr(authority, end - authority).rfind('@');
  if (at == std::string_view::npos) {
    // A password holding a raw "/", "?" or "#" cuts the authority short; the
    // address is malformed then, but its password must still stay hidden.
    // What follows a ":" up to that cut is a port only when it is digits.
    const size_t colon = url.substr(authority, end - authority).find(':');
    const size_t later_at = url.find('@', end);
    if (colon == std::string_view::npos || later_at == std::string_view::npos) {
      return std::string(url);
    }
    const std::string_view port = url.substr(authority + colon + 1, end - authority - colon - 1);
    if (!port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos) {
      return std::string(url);
    }
    // The host then follows the last "@" before its own end, as above.
    size_t host_end = url.find_first_of("/?#", later_at);
    if (host_end == std::string_view::npos) host_end = url.size();
    at = url.substr(0, host_end).rfind('@') - authority;
  }
  const std::string_view userinfo = url.substr(authority, at);
  const size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string masked(url.substr(0, authority + colon));
  masked += ":***";
  masked += url.substr(authority + at);
  return masked;
}

}  // namespace http
