#include "curl_callbacks.h"

#include <string>
#include <string_view>
#include <utility>

#include "http_status.h"
#include "redirects.h"
#include "resume.h"
#include "text/ascii.h"
#include "text/duration.h"

namespace http {

namespace {

// Called at the blank line after a head; false ends the exchange there.
bool OnHeadEnd(Exchange& ex) {
  const int code = StatusCodeOf(ex.state.head.status_line());
  if (code >= 100 && code < 200) return true;  // interim; the final head follows
  ex.end.head_done = true;
  if (IsFollowedRedirect(code, ex.state.head.location())) {
    // Followed without reading the body; the connection closes with it.
    ex.end.redirect = true;
    return false;
  }
  if (!(*ex.in.wants_body)(code)) {
    ex.end.unwanted = true;
    return false;
  }
  // The client asked for gzip alone, so only that coding is decoded; any
  // other reaches the sink as received.
  if (text::EqualsIgnoringAsciiCase(ex.state.head.content_encoding(), "gzip")) {
    ex.state.gzip.emplace();
  }
  return true;
}

// Ends the transfer from OnProgress for `reason`.
int CutShort(Exchange& ex, std::string reason, errors::Kind kind) {
  ex.end.cut_short = errors::Error(std::move(reason), kind);
  return 1;
}

}  // namespace

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  ex.state.last_byte = Clock::now();
  if (ex.end.head_done) return length;  // trailers
  if (ex.in.track != nullptr) ex.in.track->head.Feed(std::string_view(data, length));
  switch (ex.state.head.Feed(std::string_view(data, length))) {
    case ResponseHead::Line::kMore:
      return length;
    case ResponseHead::Line::kEnd:
      return OnHeadEnd(ex) ? length : 0;
    case ResponseHead::Line::kMalformed:
      ex.end.malformed_head = true;
      return 0;
  }
  return 0;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  ex.state.last_byte = Clock::now();
  if (!ex.end.head_done || ex.end.unwanted || ex.end.redirect) return 0;
  const std::string_view bytes(data, length);
  // libcurl hands the body on in slices of at most 16 KiB, whatever its
  // buffer: gathered, they reach the sink a whole body buffer at a time.
  BodyBuffer& body = *ex.in.body;
  errors::Status handed = ex.state.gzip ? ex.state.gzip->Feed(bytes, body) : body.Append(bytes);
  if (!handed.ok()) {
    ex.end.sink_error = handed.error();
    return 0;
  }
  return length;
}

// libcurl calls this at least once a second whatever the transfer does, so
// the time limits that it has no option for, and stop requests, are kept
// here.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& ex = *static_cast<Exchange*>(user);
  const HttpGetOptions& options = *ex.in.options;
  if (options.stop_requested && options.stop_requested()) {
    return CutShort(ex, "stopped", errors::Kind::kStopped);
  }
  const HttpTimeLimits& limits = options.limits;
  const TransferState& state = ex.state;
  const Clock::time_point now = Clock::now();
  if (!state.connected) {
    if (state.tls_pending) {
      if (now - state.tls_started <= limits.tls_handshake) return 0;
      return CutShort(ex, "TLS handshake timeout after " + text::DurationText(limits.tls_handshake),
                      errors::Kind::kTimedOut);
    }
    if (now - state.started <= limits.connect) return 0;
    return CutShort(ex, "connect timeout after " + text::DurationText(limits.connect),
                    errors::Kind::kTimedOut);
  }
  if (now - state.last_byte <= limits.stall) return 0;
  return CutShort(ex, "no data received for " + text::DurationText(limits.stall),
                  errors::Kind::kTimedOut);
}

// Called when the TLS handshake is about to start, the TCP connection (and
// any proxy tunnel) being set up.
CURLcode OnTlsStart(CURL*, void*, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  ex.state.tls_pending = true;
  ex.state.tls_started = Clock::now();
  return CURLE_OK;
}

// Called once the connection is ready, TLS included, before the request
// goes out. Its answer to go on is 0.
int OnConnected(void* user, char*, char*, int, int) {
  auto& ex = *static_cast<Exchange*>(user);
  ex.state.connected = true;
  ex.state.tls_pending = false;
  ex.state.last_byte = Clock::now();
  return 0;
}

}  // namespace http
