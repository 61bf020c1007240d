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

#include "body_buffer.h"
#include "errors/errors.h"
#include "gzip_decoder.h"
#include "http_get.h"
#include "response_head.h"

namespace http {

struct ResumeTrack;

using Clock = std::chrono::steady_clock;

// What one request goes by: fixed when the request is made, only read by the
// callbacks.
struct ExchangeInputs {
  const HttpGetOptions* options = nullptr;  // its time limits and stop request
  const std::function<bool(int)>* wants_body = nullptr;
  BodyBuffer* body = nullptr;
  ResumeTrack* track = nullptr;  // fed each head line; nullptr: none
};

// What the callbacks keep while the transfer runs: its timers and the head
// being read.
struct TransferState {
  Clock::time_point started{};
  Clock::time_point tls_started{};
  Clock::time_point last_byte{};
  bool tls_pending = false;
  // Set by the pre-request hook, or from the start where libcurl's own
  // connect limit watches the connection instead.
  bool connected = false;
  // The response being read; 1xx heads are replaced by the one that follows.
  ResponseHead head;
  // Set when the final response's body is gzip-coded.
  std::optional<GzipDecoder> gzip;
};

// What the transfer came to, as the callbacks saw it.
struct TransferEnd {
  bool malformed_head = false;  // a line of a head could not be read
  bool head_done = false;       // the final response's head is complete
  bool redirect = false;        // ... and it sends the client on to its Location
  bool unwanted = false;        // ... and its body is not wanted
  // A time limit or a stop request that ended the transfer: its reason
  // ("no data received for 120s") and kind.
  std::optional<errors::Error> cut_short;
  // The sink's own failure, or the gzip decoder's.
  std::optional<errors::Error> sink_error;
};

// One request as its callbacks share it.
struct Exchange {
  explicit Exchange(const ExchangeInputs& inputs) : in(inputs) {}
  const ExchangeInputs in;
  TransferState state;
  TransferEnd end;
};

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
