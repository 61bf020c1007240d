// What the libcurl in use can do, where the request's options depend on it.
// The program is built against one libcurl's headers and may run with an
// older one (macOS 11 ships 7.64.1), so each choice is made at run time from
// curl_version_info. A lesser set can be passed in HttpGetOptions, which is
// why this header needs none of libcurl's own.
#pragma once

#include <vector>

namespace http {

// A version in libcurl's version_num form, 0xXXYYZZ.
constexpr unsigned int CurlVersionNumber(unsigned int major, unsigned int minor,
                                         unsigned int patch) {
  return (major << 16) | (minor << 8) | patch;
}

// The oldest libcurl the program runs with: macOS 11's.
inline constexpr unsigned int kOldestCurl = CurlVersionNumber(7, 64, 1);
// The first with CURLOPT_PREREQFUNCTION, the hook that tells the request
// that its connection (TLS included) is ready.
inline constexpr unsigned int kCurlWithPrereqHook = CurlVersionNumber(7, 80, 0);
// The first with CURLOPT_PROTOCOLS_STR and CURLOPT_REDIR_PROTOCOLS_STR.
inline constexpr unsigned int kCurlWithProtocolNames = CurlVersionNumber(7, 85, 0);

struct CurlCapabilities {
  unsigned int version = 0;  // curl_version_info's version_num
  int features = 0;          // its CURL_VERSION_* bits
  // Options (CURLoption numbers) answered with CURLE_NOT_BUILT_IN without
  // asking libcurl: how a test stands in for a TLS back end that lacks them.
  std::vector<int> refused;
  // The TLS back end in use is SecureTransport (tls_trust.h).
  bool secure_transport = false;

  bool HasPrereqHook() const { return version >= kCurlWithPrereqHook; }
  bool HasProtocolNames() const { return version >= kCurlWithProtocolNames; }
  bool HasHttp2() const;
  bool Refuses(int option) const;
};

// The capabilities of the libcurl loaded now.
CurlCapabilities CurlCapabilitiesNow();

}  // namespace http
