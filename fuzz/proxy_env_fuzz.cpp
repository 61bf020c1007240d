// The proxy choice from the environment, against a small model of the
// documented rules, for a request to a host:
//   - the proxy of an https request is HTTPS_PROXY, else https_proxy; of an
//     http request HTTP_PROXY, else http_proxy; a variable set to the empty
//     text counts as unset; other schemes go direct;
//   - loopback (localhost and its subdomains, 127.0.0.0/8, ::1) always goes
//     direct;
//   - so does a host that NO_PROXY (else no_proxy) lists, or every host when
//     an entry of that list is "*".
// The code's side is the route it hands to libcurl (proxy and no-proxy list)
// read as libcurl's documentation says it applies them: "*" alone disables
// the proxy; otherwise comma-separated entries, blanks around them dropped,
// each matching that host name or its subdomains (a leading "." aside), or
// an address range written as address/bits.
//
// The data: six values (HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy,
// NO_PROXY, no_proxy) and the host, separated by NUL bytes, after a byte
// that picks the scheme and which variables are unset.
#include <arpa/inet.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "http/proxy_env.h"

namespace {

using fuzz::Lower;
using fuzz::Shown;
using fuzz::TrimBlanks;

constexpr const char* kNames[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                  "http_proxy",  "NO_PROXY",    "no_proxy"};

std::vector<std::string_view> Entries(std::string_view list) {
  std::vector<std::string_view> entries;
  while (true) {
    const size_t comma = list.find(',');
    entries.push_back(TrimBlanks(list.substr(0, comma)));
    if (comma == std::string_view::npos) return entries;
    list.remove_prefix(comma + 1);
  }
}

// The address of a host written as an IPv4 or IPv6 address (brackets
// allowed), as 16 bytes with IPv4 mapped; nullopt for a name.
struct Address {
  unsigned char bytes[16];
  bool v4;
};
std::optional<Address> AddressOf(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string text(host);
  Address a{};
  if (inet_pton(AF_INET, text.c_str(), a.bytes + 12) == 1) {
    a.bytes[10] = a.bytes[11] = 0xff;
    a.v4 = true;
    return a;
  }
  if (inet_pton(AF_INET6, text.c_str(), a.bytes) == 1) {
    a.v4 = false;
    return a;
  }
  return std::nullopt;
}

bool InRange(const Address& host, std::string_view range) {
  const size_t slash = range.find('/');
  const std::optional<Address> net = AddressOf(range.substr(0, slash));
  if (!net || net->v4 != host.v4) return false;
  int bits = net->v4 ? 32 : 128;
  if (slash != std::string_view::npos) {
    const std::string_view b = range.substr(slash + 1);
    if (b.empty() || b.size() > 3 || b.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    bits = std::atoi(std::string(b).c_str());
    if (bits > (net->v4 ? 32 : 128)) return false;
  }
  const int offset = net->v4 ? 96 : 0;
  for (int i = 0; i < bits; ++i) {
    const int bit = offset + i;
    const int mask = 0x80 >> (bit % 8);
    if ((host.bytes[bit / 8] & mask) != (net->bytes[bit / 8] & mask)) return false;
  }
  return true;
}

// Whether one no-proxy entry covers the host.
bool Covers(std::string_view entry, std::string_view host) {
  if (entry.empty()) return false;
  if (const std::optional<Address> address = AddressOf(host)) return InRange(*address, entry);
  if (entry.front() == '.') entry.remove_prefix(1);
  const std::string e = Lower(entry), h = Lower(host);
  return h == e || (h.size() > e.size() && h.ends_with(e) && h[h.size() - e.size() - 1] == '.');
}

// The code's side: the route, applied as libcurl documents.
bool CurlGoesDirect(std::string_view no_proxy, std::string_view host) {
  if (no_proxy == "*") return true;
  for (std::string_view entry : Entries(no_proxy)) {
    if (Covers(entry, host)) return true;
  }
  return false;
}

bool IsLoopback(std::string_view host) {
  if (const std::optional<Address> a = AddressOf(host)) {
    return InRange(*a, "127.0.0.0/8") || InRange(*a, "::1");
  }
  return Covers("localhost", host);
}

std::string FirstSet(const std::optional<std::string>& upper,
                     const std::optional<std::string>& lower) {
  if (upper && !upper->empty()) return *upper;
  if (lower && !lower->empty()) return *lower;
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned control = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string_view> fields;
  for (int i = 0; i < 7; ++i) {
    const size_t nul = rest.find('\0');
    fields.push_back(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  static constexpr std::string_view kSchemes[] = {"https", "http", "ftp", "https"};
  const std::string_view scheme = kSchemes[control & 3];
  std::optional<std::string> values[6];
  // Bits 2-7 unset the variables; a value with no field is unset too.
  for (int i = 0; i < 6; ++i) {
    if ((control >> (2 + i)) & 1 || (fields[i].empty() && (control >> i) & 1)) {
      unsetenv(kNames[i]);
    } else {
      values[i] = std::string(fields[i]);
      setenv(kNames[i], values[i]->c_str(), 1);
    }
  }
  // A host as an address can name it: an IP address, or a name of letters,
  // digits, ".", "-" and "_".
  const std::string_view host = fields[6];
  if (!AddressOf(host) &&
      host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") !=
          std::string_view::npos) {
    return -1;
  }

  const http::ProxyEnvironment env = http::ReadProxyEnvironment();
  const http::ProxyRoute route = http::RouteFor(env, scheme);
  const std::string code_choice =
      route.proxy.empty() || CurlGoesDirect(route.no_proxy, host) ? "direct" : "via " + route.proxy;

  const std::string proxy = scheme == "https"  ? FirstSet(values[0], values[1])
                            : scheme == "http" ? FirstSet(values[2], values[3])
                                               : "";
  const std::string no_proxy = FirstSet(values[4], values[5]);
  bool direct = proxy.empty() || IsLoopback(host);
  for (std::string_view entry : Entries(no_proxy))
    direct = direct || entry == "*" || Covers(entry, host);
  const std::string model_choice = direct ? "direct" : "via " + proxy;

  std::string shown = "scheme " + std::string(scheme) + ", host " + Shown(host);
  for (int i = 0; i < 6; ++i) {
    shown += std::string("\n") + kNames[i] + (values[i] ? "=" + Shown(*values[i]) : " unset");
  }
  shown += "\nroute proxy " + Shown(route.proxy) + ", no_proxy " + Shown(route.no_proxy) +
           "\ncode: " + Shown(code_choice) + "\nmodel: " + Shown(model_choice);
  FUZZ_CHECK(env.https_proxy == FirstSet(values[0], values[1]) &&
                 env.http_proxy == FirstSet(values[2], values[3]) && env.no_proxy == no_proxy,
             "upper case wins, the empty text counts as unset", shown);
  FUZZ_CHECK(code_choice == model_choice, "the request goes where the rules send it", shown);
  return 0;
}
