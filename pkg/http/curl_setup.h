// Telling libcurl about one request of a GET. The options are set by
// concern, each in a short function over one value: the request itself
// (address, headers, what the wire shows), TLS, the proxy, the connection,
// the callbacks and the time limits. Private to pkg/http.
#pragma once

#include <curl/curl.h>

#include <string>

#include "curl_callbacks.h"
#include "curl_capabilities.h"
#include "http_get.h"

namespace http {

// What every request of one GET goes by: libcurl's handle and header lists,
// made once and set afresh for each request, and the caller's options.
struct CurlClient {
  CURL* easy = nullptr;
  curl_slist* server_headers = nullptr;  // kServerHeaders
  curl_slist* proxy_headers = nullptr;   // kProxyHeaders
  std::string user_agent;
  CurlCapabilities caps;
  const HttpGetOptions* options = nullptr;
  // CURL_ERROR_SIZE bytes for libcurl's reason of a failure. libcurl may
  // write to it until the handle is cleaned up, so it lives as long.
  char* error_buffer = nullptr;
};

// One request: where it goes, and the Referer it carries (empty: none).
struct CurlRequest {
  std::string url;
  std::string referer;
};

// Sets everything `request` needs on the client's handle, with `ex` as the
// callbacks' state; whatever an earlier request set is gone first,
// credentials included. Anything but CURLE_OK is the first refusal of an
// option that the request cannot do without.
CURLcode ConfigureRequest(const CurlClient& client, const CurlRequest& request, ExchangeState& ex);

}  // namespace http
