// Resolution of a redirect's Location against the address it came from.
//
// The base is an http(s) address built from the data (credentials, a host
// name, IPv4 or IPv6 address, a port, a path and a query); the Location is
// the rest of the data, as a server may send it. Either the resolution
// fails with one of the URL errors in the program's own words, or:
//   - the result is an absolute address whose scheme is the Location's own
//     (lower-cased) when it names one, and the base's otherwise;
//   - its host is the one the Location names when it has an authority
//     ("//host" or "scheme://host"), and the base's otherwise: never one that
//     neither names (case, and the spelling of an IPv4 address, aside);
//   - an absolute Location resolves to the same address whatever the base;
//   - resolving the result again, against the base, gives it back unchanged.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "http/http_url.h"

namespace {

using fuzz::Lower;
using fuzz::Reader;
using fuzz::Shown;

// The scheme a reference names: letters, digits, "+", "-", "." after a
// letter, up to a ":"; nullopt when it names none.
std::optional<std::string> SchemeNamed(std::string_view ref) {
  if (ref.empty() || !std::isalpha(static_cast<unsigned char>(ref[0]))) return std::nullopt;
  for (size_t i = 1; i < ref.size(); ++i) {
    const auto c = static_cast<unsigned char>(ref[i]);
    if (c == ':') return Lower(ref.substr(0, i));
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

// The host of an authority that starts `rest` (after "//"): past any
// credentials, up to the port, path, query or fragment.
std::string HostOf(std::string_view rest) {
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority.substr(
      authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  if (host.starts_with('[')) return std::string(host.substr(0, host.find(']') + 1));
  return std::string(host.substr(0, host.find(':')));
}

// The host a reference names, when it has an authority.
std::optional<std::string> HostNamed(std::string_view ref) {
  if (const std::optional<std::string> scheme = SchemeNamed(ref))
    ref.remove_prefix(scheme->size() + 1);
  if (!ref.starts_with("//")) return std::nullopt;
  return HostOf(ref.substr(2));
}

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 &&
        std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Two spellings of one host: the same name in any case or percent-encoding,
// the same IPv4 address in any of its forms, or the same IPv6 address
// whatever its zone.
bool SameHost(const std::string& a, const std::string& b) {
  if (a.starts_with('[') || b.starts_with('[')) {
    // An IPv6 literal: "%" or its encoding "%25" starts the zone.
    auto zone_plain = [](std::string s) {
      for (size_t at = s.find("%25"); at != std::string::npos; at = s.find("%25", at + 1)) {
        s.erase(at + 1, 2);
      }
      return Lower(s);
    };
    const std::string za = zone_plain(a), zb = zone_plain(b);
    if (za == zb) return true;
    if (za.size() < 2 || zb.size() < 2) return false;
    // The address, in any of its forms; the zone names an interface of this
    // machine, and "%25" alone may be read as the zone's start or as the zone.
    const std::string ia = za.substr(1, za.size() - 2), ib = zb.substr(1, zb.size() - 2);
    const size_t pa = std::min(ia.find('%'), ia.size()), pb = std::min(ib.find('%'), ib.size());
    in6_addr x6{}, y6{};
    return inet_pton(AF_INET6, ia.substr(0, pa).c_str(), &x6) == 1 &&
           inet_pton(AF_INET6, ib.substr(0, pb).c_str(), &y6) == 1 &&
           memcmp(&x6, &y6, sizeof x6) == 0;
  }
  const std::string la = Lower(PercentDecoded(a)), lb = Lower(PercentDecoded(b));
  if (la == lb) return true;
  in_addr x{}, y{};
  return inet_aton(la.c_str(), &x) == 1 && inet_aton(lb.c_str(), &y) == 1 && x.s_addr == y.s_addr;
}

bool IsUrlError(const std::string& message) {
  static constexpr std::string_view kTexts[] = {"bad URL handle",
                                                "bad part pointer",
                                                "malformed address",
                                                "bad port number",
                                                "unsupported scheme",
                                                "bad percent-encoding",
                                                "out of memory",
                                                "user name not allowed",
                                                "unknown URL part",
                                                "no scheme",
                                                "no user name",
                                                "no password",
                                                "no options",
                                                "no host",
                                                "no port",
                                                "no query",
                                                "no fragment",
                                                "no zone ID",
                                                "bad file address",
                                                "bad fragment",
                                                "bad host name",
                                                "bad IPv6 address",
                                                "bad login part",
                                                "bad password",
                                                "bad path",
                                                "bad query",
                                                "bad scheme",
                                                "bad slashes",
                                                "bad user name",
                                                "no support for IDN names",
                                                "address too long"};
  for (std::string_view t : kTexts) {
    if (message == t) return true;
  }
  return message.starts_with("URL error ") &&
         message.find_first_not_of("0123456789", 10) == std::string::npos && message.size() > 10;
}

std::string Base(Reader& in) {
  static constexpr std::string_view kSchemes[] = {"http", "https", "HTTP", "https"};
  static constexpr std::string_view kCredentials[] = {"", "", "u@", "u:p@", "user:pa%40ss@"};
  static constexpr std::string_view kHosts[] = {"h",         "example.com",          "127.0.0.1",
                                                "[::1]",     "Upd.Example.ORG",      "10.1.2.3",
                                                "[fe80::1]", "xn--bcher-kva.example"};
  static constexpr std::string_view kPorts[] = {"", "", ":8080", ":1", ":65535"};
  static constexpr std::string_view kPaths[] = {
      "", "/", "/a/b", "/a/b/", "/dl/App-2.0.dmg", "/a/./b/../c", "/%20x/y"};
  static constexpr std::string_view kQueries[] = {"", "", "?q", "?v=1&w=2", "?"};
  std::string base(in.Pick(kSchemes));
  base += "://";
  base += in.Pick(kCredentials);
  base += in.Pick(kHosts);
  base += in.Pick(kPorts);
  base += in.Pick(kPaths);
  base += in.Pick(kQueries);
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{std::string_view(reinterpret_cast<const char*>(data), size)};
  const std::string base = Base(in);
  const std::string other_base = "https://other.example:444/x/y?z";
  const std::string location(in.data);

  const errors::Result<std::string> got = http::ResolveReference(base, location);
  std::string shown = "base " + Shown(base) + "\nlocation " + Shown(location) + "\n";
  if (!got.ok()) {
    FUZZ_CHECK(IsUrlError(got.error().message()), "a failure is a URL error in the program's words",
               shown + "error " + Shown(got.error().message()));
    return 0;
  }
  const std::string& resolved = got.value();
  shown += "resolved " + Shown(resolved);

  const std::optional<std::string> named_scheme = SchemeNamed(location);
  const std::string want_scheme =
      named_scheme ? *named_scheme : Lower(base.substr(0, base.find(':')));
  const std::optional<std::string> got_scheme = SchemeNamed(resolved);
  FUZZ_CHECK(got_scheme && *got_scheme == want_scheme &&
                 resolved.substr(want_scheme.size()).starts_with("://"),
             "the result is absolute, with the Location's scheme or else the base's", shown);

  const std::optional<std::string> named_host = HostNamed(location);
  const std::string want_host =
      named_host ? *named_host : HostOf(base.substr(base.find("://") + 3));
  const std::string got_host = HostOf(resolved.substr(want_scheme.size() + 3));
  FUZZ_CHECK(SameHost(got_host, want_host),
             "the host is the Location's when it names one, and the base's otherwise",
             shown + "\nhost " + Shown(got_host) + ", want " + Shown(want_host));

  if (named_scheme) {
    const errors::Result<std::string> elsewhere = http::ResolveReference(other_base, location);
    FUZZ_CHECK(elsewhere.ok() && elsewhere.value() == resolved,
               "an absolute Location resolves alike against any base",
               shown + "\nagainst " + other_base + ": " +
                   Shown(elsewhere.ok() ? elsewhere.value() : elsewhere.error().message()));
  }
  const errors::Result<std::string> again = http::ResolveReference(base, resolved);
  FUZZ_CHECK(again.ok() && again.value() == resolved, "a resolved address resolves to itself",
             shown + "\nagain " + Shown(again.ok() ? again.value() : again.error().message()));
  return 0;
}
