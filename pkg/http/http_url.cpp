#include "http_url.h"

#include <cctype>
#include <iterator>

#include "curl_handles.h"
#include "text/ascii.h"

namespace http {

namespace {

// The text for a failure of libcurl's URL functions, in the program's own
// words: curl_url_strerror is not in every libcurl the program runs with.
// The codes are libcurl's, fixed in number; newer ones than these are
// reported by number.
std::string UrlErrorText(CURLUcode rc) {
  static constexpr const char* kTexts[] = {
      "no error",                  // 0
      "bad URL handle",            // 1
      "bad part pointer",          // 2
      "malformed address",         // 3
      "bad port number",           // 4
      "unsupported scheme",        // 5
      "bad percent-encoding",      // 6
      "out of memory",             // 7
      "user name not allowed",     // 8
      "unknown URL part",          // 9
      "no scheme",                 // 10
      "no user name",              // 11
      "no password",               // 12
      "no options",                // 13
      "no host",                   // 14
      "no port",                   // 15
      "no query",                  // 16
      "no fragment",               // 17
      "no zone ID",                // 18
      "bad file address",          // 19
      "bad fragment",              // 20
      "bad host name",             // 21
      "bad IPv6 address",          // 22
      "bad login part",            // 23
      "bad password",              // 24
      "bad path",                  // 25
      "bad query",                 // 26
      "bad scheme",                // 27
      "bad slashes",               // 28
      "bad user name",             // 29
      "no support for IDN names",  // 30
      "address too long",          // 31
  };
  const auto index = static_cast<size_t>(rc);
  if (index < std::size(kTexts)) return kTexts[index];
  return "URL error " + std::to_string(index);
}

// `location` with each space and each byte outside ASCII percent-encoded,
// so that libcurl parses the same text whatever its version: older ones take
// such bytes raw into the address, newer ones refuse a space unless told.
std::string EncodeLocation(std::string_view location) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(location.size());
  for (const char ch : location) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte == ' ' || byte >= 0x80) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// libcurl's codes that its older headers lack.
constexpr auto kUrlBadIpv6 = static_cast<CURLUcode>(22);     // CURLUE_BAD_IPV6
constexpr auto kUrlBadScheme = static_cast<CURLUcode>(27);   // CURLUE_BAD_SCHEME
constexpr auto kUrlBadSlashes = static_cast<CURLUcode>(28);  // CURLUE_BAD_SLASHES

// Whether `location` starts with a scheme that does not start with a letter
// ("127https://x", "1://x", "-x://y/"): scheme characters, the first no
// letter, up to a colon before any "/", "?" or "#". Some libcurls take it
// for a scheme; others (7.64.1 and 8.7.1 among them) for a path on the
// current host, and "127https://evil.example/img.dmg" would fetch
// /127https://evil.example/img.dmg from there.
bool HasSchemeWithoutLetter(std::string_view location) {
  const size_t colon = location.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  const std::string_view name = location.substr(0, colon);
  if (std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Whether `location` names a host other than after exactly "//". libcurl
// takes one to three slashes after a scheme, and three at the start, as if
// they were two, and so would read a path as the host: "http:/example.com"
// and "///example.com/x" name no host, yet would lead to example.com.
bool HasOddSlashes(std::string_view location) {
  const std::string scheme = SchemeOf(location);
  if (!scheme.empty()) {
    location.remove_prefix(scheme.size() + 1);
    if (!location.starts_with("//")) return true;
  } else if (!location.starts_with("//")) {
    return false;  // a path, a query or a fragment
  }
  return location.starts_with("///");
}

// Whether the IPv6 literal of `location`'s host holds a space or a byte
// outside ASCII. EncodeLocation would make it a percent sign, which in
// brackets starts a zone: "[::\xd2]", no address, would become [::] in the
// zone "D2".
bool HasEncodedIpv6Byte(std::string_view location) {
  if (const std::string scheme = SchemeOf(location); !scheme.empty()) {
    location.remove_prefix(scheme.size() + 1);
  }
  if (!location.starts_with("//")) return false;
  location.remove_prefix(2);
  std::string_view authority = location.substr(0, location.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (!authority.starts_with('[')) return false;
  for (const char ch : authority.substr(0, authority.find(']'))) {
    if (ch == ' ' || static_cast<unsigned char>(ch) >= 0x80) return true;
  }
  return false;
}

}  // namespace

size_t SchemeNameLength(std::string_view url) {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return 0;
  for (size_t i = 1; i < url.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (c == ':') return i;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

std::string SchemeOf(std::string_view url) {
  return text::AsciiLower(url.substr(0, SchemeNameLength(url)));
}

errors::Result<std::string> ResolveReference(const std::string& base, const std::string& location) {
  // libcurl reads C strings: whatever follows a NUL byte would be dropped
  // unseen, and the address would name another place than the text does.
  if (base.find('\0') != std::string::npos || location.find('\0') != std::string::npos) {
    return errors::Error(UrlErrorText(CURLUE_MALFORMED_INPUT));
  }
  if (HasSchemeWithoutLetter(location)) return errors::Error(UrlErrorText(kUrlBadScheme));
  if (HasOddSlashes(location)) return errors::Error(UrlErrorText(kUrlBadSlashes));
  if (HasEncodedIpv6Byte(location)) return errors::Error(UrlErrorText(kUrlBadIpv6));
  CurlUrl url(curl_url());
  if (!url) return errors::Error("out of memory");
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_OK) {
    rc = curl_url_set(url.get(), CURLUPART_URL, EncodeLocation(location).c_str(),
                      CURLU_NON_SUPPORT_SCHEME);
  }
  char* first = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(url.get(), CURLUPART_URL, &first, 0);
  CurlText owned_first(first);
  // The address as libcurl reads it when it is requested: a host that only
  // percent-decoding made a number ("%38888" is 8888) is written as the
  // address it stands for (0.0.34.184) only on a second reading, and the
  // program names what it asks for.
  CurlUrl again(curl_url());
  if (rc == CURLUE_OK && !again) return errors::Error("out of memory");
  if (rc == CURLUE_OK)
    rc = curl_url_set(again.get(), CURLUPART_URL, first, CURLU_NON_SUPPORT_SCHEME);
  char* resolved = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(again.get(), CURLUPART_URL, &resolved, 0);
  CurlText owned(resolved);
  if (rc != CURLUE_OK) return errors::Error(UrlErrorText(rc));
  // libcurl takes any run of letters, digits, "+", "-" and "." before "://"
  // for a scheme, also one that starts with a digit ("127https://x"), and
  // one longer than 40 characters for a path: the result is an address
  // with the scheme the Location names, if any, or none at all.
  const std::string scheme = SchemeOf(resolved);
  if (const std::string named = SchemeOf(location);
      scheme.empty() || (!named.empty() && named != scheme)) {
    return errors::Error(UrlErrorText(kUrlBadScheme));
  }
  return std::string(resolved);
}

std::string RefererOf(const std::string& url) {
  CurlUrl parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                     CURLUE_OK) {
    return {};
  }
  curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_FRAGMENT, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return {};
  CurlText owned(text);
  return text;
}

std::string HostOf(const std::string& url) {
  CurlUrl parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                     CURLUE_OK) {
    return {};
  }
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, CURLU_URLDECODE) != CURLUE_OK) return {};
  CurlText owned(host);
  return host;
}

}  // namespace http
