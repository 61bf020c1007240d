// Telling libcurl about one request of a GET. The options are set by
// concern, each in a short function over one value: the request itself
// (address, headers, what the wire shows), TLS, the proxy, the connection,
// the callbacks and the time limits. Private to pkg/http.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>

#include "curl_callbacks.h"
#include "curl_capabilities.h"
#include "http_get.h"

namespace http {

struct ResumeTrack;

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
  // Kept up to date by each request, for resuming a body that breaks off.
  ResumeTrack* track = nullptr;
};

// One request: where it goes, and the Referer it carries (empty: none).
struct CurlRequest {
  std::string url;
  std::string referer;
};

// How a request's connection is watched, as ConfigureRequest could set it
// up with the libcurl in use.
struct ConnectWatch {
  // The pre-request hook tells when the connection is ready, and until then
  // the callbacks keep the connect and handshake limits. Without it the
  // request counts as connected from its start.
  bool hooked = false;
  // The connect limit that libcurl itself enforces: a backstop with the
  // hook, the connect limit without it.
  std::chrono::milliseconds curl_limit{};
};

struct RequestSetup {
  // Anything but CURLE_OK is the first refusal of an option that the
  // request cannot do without.
  CURLcode error = CURLE_OK;
  ConnectWatch watch;
};

// Sets everything `request` needs on the client's handle, with `ex` as the
// callbacks' data (only its address is taken); whatever an earlier request
// set is gone first, credentials included.
RequestSetup ConfigureRequest(const CurlClient& client, const CurlRequest& request, Exchange& ex);

}  // namespace http
