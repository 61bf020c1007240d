// Setting libcurl's options by what the libcurl in use can do
// (curl_capabilities.h), and telling an option that the library or its TLS
// back end lacks from a failure. Private to pkg/http, like every header
// that includes libcurl's.
#pragma once

#include <curl/curl.h>

#include <array>

#include "curl_capabilities.h"

namespace http {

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

// CURLOPT_SSLVERSION: TLS 1.2 at least and no maximum, which is then the
// highest the TLS back end has (1.3 wherever it has 1.3). Under a back end
// without 1.3, a maximum of 1.3 fails every request in older libcurls
// (macOS 11's 7.64.1 with LibreSSL 2.8.3), where later ones ignore it.
inline constexpr long kTlsVersions = CURL_SSLVERSION_TLSv1_2;

// The request's own header lists, with separate proxy headers: for the
// server (CURLOPT_HTTPHEADER; a proxy that forwards the request sees it too)
// and for a proxy alone (CURLOPT_PROXYHEADER). An entry with nothing after
// its colon takes libcurl's header of that name out. libcurls before 7.75
// look for Proxy-Connection in the proxy list alone.
inline constexpr std::array<const char*, 2> kServerHeaders{"Accept:", "Accept-Encoding: gzip"};
inline constexpr std::array<const char*, 1> kProxyHeaders{"Proxy-Connection:"};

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

}  // namespace http
