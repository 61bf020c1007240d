#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <string>

#include "text/ascii.h"

namespace http {

namespace {

// One part of a numeric IPv4 host: its digits in base 16 after "0x", in
// base 8 after a leading "0", else in base 10. nullopt for anything else,
// or a value past 32 bits.
std::optional<uint64_t> NumberPart(std::string_view part) {
  unsigned base = 10;
  if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() > 1 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char ch : part) {
    unsigned digit = 0;
    if (ch >= '0' && ch <= '9') {
      digit = static_cast<unsigned>(ch - '0');
    } else if (base == 16 && ch >= 'a' && ch <= 'f') {
      digit = static_cast<unsigned>(ch - 'a' + 10);
    } else if (base == 16 && ch >= 'A' && ch <= 'F') {
      digit = static_cast<unsigned>(ch - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    if (value > 0xffffffffu) return std::nullopt;
  }
  return value;
}

bool IsLoopbackName(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  const std::string name = text::AsciiLower(host);
  return name == "localhost" || name.ends_with(".localhost");
}

bool IsLoopbackIpv6(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  host = host.substr(0, host.find('%'));
  in6_addr address{};
  if (inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1) return false;
  std::array<unsigned char, 16> bytes{};
  static_assert(sizeof address == bytes.size());
  std::copy_n(reinterpret_cast<const unsigned char*>(&address), bytes.size(), bytes.begin());
  // ::1, and ::ffff:127.x.y.z, an IPv4 address mapped into IPv6.
  constexpr std::array<unsigned char, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  constexpr std::array<unsigned char, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (bytes == kLoopback) return true;
  return std::equal(kMapped.begin(), kMapped.end(), bytes.begin()) && bytes[12] == 127;
}

}  // namespace

std::optional<uint32_t> Ipv4Number(std::string_view host) {
  std::array<uint64_t, 4> parts{};
  size_t count = 0;
  while (true) {
    if (count == parts.size()) return std::nullopt;
    const size_t dot = host.find('.');
    const auto part = NumberPart(host.substr(0, dot));
    if (!part) return std::nullopt;
    parts[count++] = *part;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  // Every part but the last is one byte; the last fills the rest.
  uint64_t address = 0;
  for (size_t i = 0; i + 1 < count; ++i) {
    if (parts[i] > 0xff) return std::nullopt;
    address |= parts[i] << (24 - 8 * i);
  }
  const unsigned rest_bits = 32 - 8 * static_cast<unsigned>(count - 1);
  if (parts[count - 1] >> rest_bits != 0) return std::nullopt;
  return static_cast<uint32_t>(address | parts[count - 1]);
}

bool IsLoopbackHost(std::string_view host) {
  if (host.empty()) return false;
  if (IsLoopbackName(host) || IsLoopbackIpv6(host)) return true;
  const auto number = Ipv4Number(host);
  return number && (*number >> 24) == 127;
}

}  // namespace http
