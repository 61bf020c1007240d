// Which hosts are this machine's own loopback, in every spelling that
// reaches it: such a request never goes through a proxy, which would send it
// to the proxy's own machine instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace http {

// The IPv4 address that `host` writes as a number in one of the forms the
// system's resolver takes (inet_aton's, as libcurl hands such a host to it
// or rewrites it itself): one to four parts between dots, each decimal,
// octal after a leading 0 or hexadecimal after 0x, the last one filling the
// bytes the others leave ("127.1", "2130706433", "0x7f.1"). nullopt when it
// is not such a number.
std::optional<uint32_t> Ipv4Number(std::string_view host);

// Whether `host`, as an address names it (IPv6 literals in brackets or not,
// percent-decoded), is loopback: "localhost" or a name under it, with or
// without a final dot and in any case; any address of 127.0.0.0/8 in any of
// the numeric forms above; ::1 however written; or a 127.0.0.0/8 address
// mapped into IPv6 (::ffff:127.0.0.1). A zone after "%" is left out.
bool IsLoopbackHost(std::string_view host);

}  // namespace http
