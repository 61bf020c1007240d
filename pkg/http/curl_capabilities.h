// What the libcurl in use can do, where the request's options depend on it.
// The program is built against one libcurl's headers and may run with an
// older one (macOS 11 ships 7.64.1), so each choice is made at run time from
// curl_version_info, and an option that the TLS back end lacks is told apart
// from a failure.
#pragma once

#include <curl/curl.h>

#include <vector>

namespace updater {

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

// Options that not every header names: the older headers lack the newer
// options and the newer ones mark the bitmask forms deprecated. Their
// numbers are fixed by libcurl (type base + index, as in curl.h).
inline constexpr CURLoption kOptProtocols = static_cast<CURLoption>(CURLOPTTYPE_LONG + 181);
inline constexpr CURLoption kOptRedirProtocols = static_cast<CURLoption>(CURLOPTTYPE_LONG + 182);
inline constexpr CURLoption kOptPrereqFunction =
    static_cast<CURLoption>(CURLOPTTYPE_FUNCTIONPOINT + 312);
inline constexpr CURLoption kOptPrereqData = static_cast<CURLoption>(CURLOPTTYPE_OBJECTPOINT + 313);
inline constexpr CURLoption kOptProtocolsStr =
    static_cast<CURLoption>(CURLOPTTYPE_OBJECTPOINT + 318);
inline constexpr CURLoption kOptRedirProtocolsStr =
    static_cast<CURLoption>(CURLOPTTYPE_OBJECTPOINT + 319);

struct CurlCapabilities {
  unsigned int version = 0;  // curl_version_info's version_num
  int features = 0;          // its CURL_VERSION_* bits
  // Options answered with CURLE_NOT_BUILT_IN without asking libcurl: how a
  // test stands in for a TLS back end that lacks them.
  std::vector<CURLoption> refused;

  bool HasPrereqHook() const { return version >= kCurlWithPrereqHook; }
  bool HasProtocolNames() const { return version >= kCurlWithProtocolNames; }
  bool HasHttp2() const { return (features & CURL_VERSION_HTTP2) != 0; }
  bool Refuses(CURLoption option) const;
};

// The capabilities of the libcurl loaded now.
CurlCapabilities CurlCapabilitiesNow();

// curl_easy_setopt, or CURLE_NOT_BUILT_IN when `caps` takes `option` as refused.
template <typename T>
CURLcode SetCurlOption(CURL* easy, const CurlCapabilities& caps, CURLoption option, T value) {
  if (caps.Refuses(option)) return CURLE_NOT_BUILT_IN;
  return curl_easy_setopt(easy, option, value);
}

// True when a refused option means that this libcurl, or its TLS back end,
// lacks the feature (rather than, say, memory running out).
bool IsMissingFeature(CURLcode rc);

// Lets `easy` speak http and https only, for its address and for any
// redirect it follows, in the form that `caps` knows. Anything but CURLE_OK
// means the restriction is not in place.
CURLcode RestrictToHttp(CURL* easy, const CurlCapabilities& caps);

}  // namespace updater
