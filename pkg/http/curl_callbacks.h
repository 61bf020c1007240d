// What libcurl calls back during one request: the response head line by
// line, the body in slices, and a progress tick at least once a second. The
// callbacks read the head, pass the body on (gzip-decoded where the server
// coded it so), and keep the time limits and stop requests that libcurl has
// no option for. Private to pkg/http.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "body_buffer.h"
#include "errors/errors.h"
#include "gzip_decoder.h"
#include "http_get.h"
#include "response_head.h"

namespace http {

using Clock = std::chrono::steady_clock;

// The state one request shares with its callbacks.
struct ExchangeState {
  const std::function<bool(int)>* wants_body = nullptr;
  BodyBuffer* body = nullptr;
  HttpTimeLimits limits{};
  const std::function<bool()>* stop_requested = nullptr;

  Clock::time_point started{};
  Clock::time_point tls_started{};
  Clock::time_point last_byte{};
  bool tls_pending = false;
  // Set by the pre-request hook, or from the start where libcurl's own
  // connect limit watches the connection instead.
  bool connected = false;
  // The connect limit that libcurl itself enforces.
  std::chrono::milliseconds curl_connect_limit{};
  std::string timeout_reason;  // set when a time limit or a stop ended the exchange

  // The response being read; 1xx heads are replaced by the one that follows.
  ResponseHead head;
  bool malformed_head = false;

  bool head_done = false;  // the final response's head is complete
  bool redirect = false;   // ... and it sends the client on to `location`
  bool stopped = false;    // ... and its body is not wanted
  std::optional<GzipDecoder> gzip;
  std::optional<errors::Error> sink_error;
};

// A time limit as the errors show it: "30s", or "250ms" when not whole seconds.
std::string DurationText(std::chrono::milliseconds d);

// CURLOPT_HEADERFUNCTION: one line of a response head, or of its trailers.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* user);
// CURLOPT_WRITEFUNCTION: the next slice of the body.
size_t OnBody(char* data, size_t size, size_t count, void* user);
// CURLOPT_XFERINFOFUNCTION: the tick that keeps the time limits and stop
// requests.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
// CURLOPT_SSL_CTX_FUNCTION: the TLS handshake is about to start.
CURLcode OnTlsStart(CURL*, void*, void* user);
// The pre-request hook (CURLOPT_PREREQFUNCTION): the connection is ready.
int OnConnected(void* user, char*, char*, int, int);

}  // namespace http
