#include "http_exchange.h"

#include <fmt/format.h>

#include <utility>

#include "http_status.h"
#include "http_url.h"
#include "text/quote.h"
#include "url_mask.h"

namespace http {

namespace {

// libcurl ends a response head that passes its size limit with "Out of
// memory" (CURLE_TOO_LARGE from 8.6 on); nothing else of a head runs short.
bool IsHeadTooLarge(CURLcode rc) {
  constexpr int kCurlTooLarge = 100;  // CURLE_TOO_LARGE, unknown to older headers
  return rc == CURLE_OUT_OF_MEMORY || static_cast<int>(rc) == kCurlTooLarge;
}

std::string CurlReason(CURLcode rc, const char* error_buffer) {
  if (error_buffer[0] != '\0') return error_buffer;
  return curl_easy_strerror(rc);
}

ExchangeOutcome Failed(const std::string& url, std::string_view reason) {
  ExchangeOutcome outcome;
  outcome.result.request_error = GetError(url, reason);
  return outcome;
}

// Why the transfer ended, in the words of the errors: a time limit or stop
// that the callbacks kept, libcurl's own connect limit, or libcurl's reason.
std::string EndReason(CURLcode rc, const ExchangeState& ex, const char* error_buffer) {
  if (rc == CURLE_ABORTED_BY_CALLBACK && !ex.timeout_reason.empty()) return ex.timeout_reason;
  if (rc == CURLE_OPERATION_TIMEDOUT) {  // no other libcurl limit is set
    return "connect timeout after " + DurationText(ex.curl_connect_limit);
  }
  return CurlReason(rc, error_buffer);
}

// The end of the body: what arrived before a failure reaches the sink first,
// and a gzip body must end where its last member does.
std::optional<errors::Error> BodyError(CURLcode rc, ExchangeState& ex, BodyBuffer& body,
                                       const std::string& reason) {
  if (ex.sink_error) return ex.sink_error;
  if (errors::Status rest = body.Flush(); !rest.ok()) return rest.error();
  if (rc != CURLE_OK) return errors::Error(reason);
  if (ex.gzip) {
    if (errors::Status end = ex.gzip->Finish(); !end.ok()) return end.error();
  }
  return std::nullopt;
}

}  // namespace

errors::Error GetError(const std::string& url, std::string_view reason) {
  return errors::Error(fmt::format("Get \"{}\": {}", MaskURLPassword(url), reason));
}

ExchangeOutcome RunExchange(const CurlClient& client, const CurlRequest& request,
                            const std::function<bool(int)>& wants_body, BodyBuffer& body) {
  const std::string scheme = SchemeOf(request.url);
  if (scheme != "http" && scheme != "https") {
    return Failed(request.url, fmt::format("unsupported protocol scheme \"{}\"", scheme));
  }
  ExchangeState ex;
  ex.wants_body = &wants_body;
  ex.body = &body;
  ex.limits = client.options->limits;
  ex.stop_requested = &client.options->stop_requested;
  client.error_buffer[0] = '\0';
  if (const CURLcode rc = ConfigureRequest(client, request, ex); rc != CURLE_OK) {
    return Failed(request.url, CurlReason(rc, client.error_buffer));
  }
  ex.started = ex.last_byte = Clock::now();
  const CURLcode rc = curl_easy_perform(client.easy);
  const std::string reason = EndReason(rc, ex, client.error_buffer);

  if (ex.malformed_head) {
    return Failed(request.url,
                  "malformed response header line " + text::Quote(ex.head.malformed_line()));
  }
  if (ex.redirect) {
    ExchangeOutcome outcome;
    outcome.location = ex.head.location();
    return outcome;
  }
  if (!ex.head_done && IsHeadTooLarge(rc)) {
    return Failed(request.url, "server response header too large");
  }
  if (!ex.head_done) return Failed(request.url, rc == CURLE_OK ? "no response" : reason);
  ExchangeOutcome outcome;
  outcome.result.status_code = StatusCodeOf(ex.head.status_line());
  outcome.result.status_text = StatusTextOf(ex.head.status_line());
  if (!ex.stopped) outcome.result.body_error = BodyError(rc, ex, body, reason);
  return outcome;
}

}  // namespace http
