#include "curl_callbacks.h"

#include <fmt/format.h>

#include <string_view>

#include "http_status.h"
#include "text/ascii.h"

namespace http {

namespace {

// Which redirects are followed. Other 3xx codes (300, 304, 305, ...) end the
// GET as its final response.
bool IsFollowedRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Called at the blank line after a head; false ends the exchange there.
bool OnHeadEnd(ExchangeState& ex) {
  const int code = StatusCodeOf(ex.head.status_line());
  if (code >= 100 && code < 200) return true;  // interim; the final head follows
  ex.head_done = true;
  if (IsFollowedRedirect(code) && !ex.head.location().empty()) {
    // Followed without reading the body; the connection closes with it.
    ex.redirect = true;
    return false;
  }
  if (!(*ex.wants_body)(code)) {
    ex.stopped = true;
    return false;
  }
  // The client asked for gzip alone, so only that coding is decoded; any
  // other reaches the sink as received.
  if (text::EqualsIgnoringAsciiCase(ex.head.content_encoding(), "gzip")) ex.gzip.emplace();
  return true;
}

}  // namespace

std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<ExchangeState*>(user);
  const size_t length = size * count;
  ex.last_byte = Clock::now();
  if (ex.head_done) return length;  // trailers
  switch (ex.head.Feed(std::string_view(data, length))) {
    case ResponseHead::Line::kMore:
      return length;
    case ResponseHead::Line::kEnd:
      return OnHeadEnd(ex) ? length : 0;
    case ResponseHead::Line::kMalformed:
      ex.malformed_head = true;
      return 0;
  }
  return 0;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<ExchangeState*>(user);
  const size_t length = size * count;
  ex.last_byte = Clock::now();
  if (!ex.head_done || ex.stopped || ex.redirect) return 0;
  const std::string_view bytes(data, length);
  // libcurl hands the body on in slices of at most 16 KiB, whatever its
  // buffer: gathered, they reach the sink a whole body buffer at a time.
  errors::Status handed = ex.gzip ? ex.gzip->Feed(bytes, *ex.body) : ex.body->Append(bytes);
  if (!handed.ok()) {
    ex.sink_error = handed.error();
    return 0;
  }
  return length;
}

// libcurl calls this at least once a second whatever the transfer does, so
// the time limits that it has no option for, and stop requests, are kept
// here.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& ex = *static_cast<ExchangeState*>(user);
  if (*ex.stop_requested && (*ex.stop_requested)()) {
    ex.timeout_reason = "stopped";
    return 1;
  }
  const Clock::time_point now = Clock::now();
  if (!ex.connected) {
    if (ex.tls_pending) {
      if (now - ex.tls_started <= ex.limits.tls_handshake) return 0;
      ex.timeout_reason = "TLS handshake timeout after " + DurationText(ex.limits.tls_handshake);
      return 1;
    }
    if (now - ex.started <= ex.limits.connect) return 0;
    ex.timeout_reason = "connect timeout after " + DurationText(ex.limits.connect);
    return 1;
  }
  if (now - ex.last_byte <= ex.limits.stall) return 0;
  ex.timeout_reason = "no data received for " + DurationText(ex.limits.stall);
  return 1;
}

// Called when the TLS handshake is about to start, the TCP connection (and
// any proxy tunnel) being set up.
CURLcode OnTlsStart(CURL*, void*, void* user) {
  auto& ex = *static_cast<ExchangeState*>(user);
  ex.tls_pending = true;
  ex.tls_started = Clock::now();
  return CURLE_OK;
}

// Called once the connection is ready, TLS included, before the request
// goes out. Its answer to go on is 0.
int OnConnected(void* user, char*, char*, int, int) {
  auto& ex = *static_cast<ExchangeState*>(user);
  ex.connected = true;
  ex.tls_pending = false;
  ex.last_byte = Clock::now();
  return 0;
}

}  // namespace http
