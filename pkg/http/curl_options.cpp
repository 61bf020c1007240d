#include "curl_options.h"

namespace http {

// Where the headers name the options, they agree with the numbers.
#if LIBCURL_VERSION_NUM >= 0x075000
static_assert(kOptPrereqFunction == CURLOPT_PREREQFUNCTION && kOptPrereqData == CURLOPT_PREREQDATA);
#endif
#if LIBCURL_VERSION_NUM >= 0x075500
static_assert(kOptProtocolsStr == CURLOPT_PROTOCOLS_STR &&
              kOptRedirProtocolsStr == CURLOPT_REDIR_PROTOCOLS_STR);
#endif

bool IsMissingFeature(CURLcode rc) {
  // An option the library does not know, one left out of its build (a TLS
  // back end without CA directories or an SSL context), or a protocol
  // version it was built without (HTTP/2).
  return rc == CURLE_UNKNOWN_OPTION || rc == CURLE_NOT_BUILT_IN || rc == CURLE_UNSUPPORTED_PROTOCOL;
}

CURLcode RestrictToHttp(CURL* easy, const CurlCapabilities& caps) {
  CURLcode rc = CURLE_OK;
  if (caps.HasProtocolNames()) {
    rc = SetCurlOption(easy, caps, kOptProtocolsStr, "http,https");
    if (rc == CURLE_OK) rc = SetCurlOption(easy, caps, kOptRedirProtocolsStr, "http,https");
  } else {
    const long http = CURLPROTO_HTTP | CURLPROTO_HTTPS;
    rc = SetCurlOption(easy, caps, kOptProtocols, http);
    if (rc == CURLE_OK) rc = SetCurlOption(easy, caps, kOptRedirProtocols, http);
  }
  return rc;
}

}  // namespace http
