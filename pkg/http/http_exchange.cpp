#include "http_exchange.h"

#include <fmt/format.h>

#include <utility>

#include "http_status.h"
#include "http_url.h"
#include "resume.h"
#include "text/duration.h"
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

// The kind of libcurl's failure `rc` of a transfer: the connection (to the
// server or the proxy) could not be made or broke, TLS handshake included;
// libcurl's own connect limit ran out; the server's certificate was not
// trusted. Anything else (a refused option, a malformed response) stands.
errors::Kind KindOf(CURLcode rc) {
  // A code that older headers lack; its number is fixed by libcurl.
  constexpr int kCurlProxy = 97;  // CURLE_PROXY (7.73): a proxy's handshake failed
  switch (static_cast<int>(rc)) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_HTTP2:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2_STREAM:
    case kCurlProxy:
      return errors::Kind::kTransport;
    case CURLE_OPERATION_TIMEDOUT:
      return errors::Kind::kTimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return errors::Kind::kRefused;
    default:
      return errors::Kind::kOther;
  }
}

ExchangeOutcome Failed(const std::string& url, std::string_view reason,
                       errors::Kind kind = errors::Kind::kOther) {
  return ExchangeOutcome{.location = std::nullopt, .result = Failure(GetError(url, reason, kind))};
}

// Why the transfer ended, in the words of the errors and with its kind: a
// time limit or stop that the callbacks kept, libcurl's own connect limit,
// or libcurl's reason.
errors::Error EndError(CURLcode rc, const Exchange& ex, const ConnectWatch& watch,
                       const char* error_buffer) {
  if (rc == CURLE_ABORTED_BY_CALLBACK && ex.end.cut_short) return *ex.end.cut_short;
  if (rc == CURLE_OPERATION_TIMEDOUT) {  // no other libcurl limit is set
    return errors::Error("connect timeout after " + text::DurationText(watch.curl_limit),
                         errors::Kind::kTimedOut);
  }
  return errors::Error(CurlReason(rc, error_buffer), KindOf(rc));
}

// The end of the body: what arrived before a failure reaches the sink first,
// and a gzip body must end where its last member does.
std::optional<errors::Error> BodyError(CURLcode rc, Exchange& ex, const errors::Error& end) {
  if (ex.end.sink_error) return ex.end.sink_error;
  if (errors::Status rest = ex.in.body->Flush(); !rest.ok()) return rest.error();
  if (rc != CURLE_OK) return end;
  if (ex.state.gzip) {
    if (errors::Status finished = ex.state.gzip->Finish(); !finished.ok()) return finished.error();
  }
  return std::nullopt;
}

}  // namespace

errors::Error GetError(const std::string& url, std::string_view reason, errors::Kind kind) {
  return errors::Error(fmt::format("Get \"{}\": {}", MaskURLPassword(url), reason), kind);
}

HttpGetResult Failure(errors::Error error) {
  HttpGetResult result;
  result.request_error = std::move(error);
  return result;
}

ExchangeOutcome RunExchange(const CurlClient& client, const CurlRequest& request,
                            const std::function<bool(int)>& wants_body, BodyBuffer& body) {
  const std::string scheme = SchemeOf(request.url);
  if (scheme != "http" && scheme != "https") {
    return Failed(request.url, fmt::format("unsupported protocol scheme \"{}\"", scheme));
  }
  Exchange ex(
      {.options = client.options, .wants_body = &wants_body, .body = &body, .track = client.track});
  if (client.track != nullptr) client.track->request = request;
  client.error_buffer[0] = '\0';
  const RequestSetup setup = ConfigureRequest(client, request, ex);
  if (setup.error != CURLE_OK) {
    return Failed(request.url, CurlReason(setup.error, client.error_buffer));
  }
  ex.state.connected = !setup.watch.hooked;
  ex.state.started = ex.state.last_byte = Clock::now();
  const CURLcode rc = curl_easy_perform(client.easy);
  const errors::Error end = EndError(rc, ex, setup.watch, client.error_buffer);

  if (ex.end.malformed_head) {
    return Failed(request.url,
                  "malformed response header line " + text::Quote(ex.state.head.malformed_line()));
  }
  if (ex.end.redirect) {
    ExchangeOutcome outcome;
    outcome.location = ex.state.head.location();
    return outcome;
  }
  if (!ex.end.head_done && IsHeadTooLarge(rc)) {
    return Failed(request.url, "server response header too large");
  }
  if (!ex.end.head_done) {
    if (rc == CURLE_OK) return Failed(request.url, "no response");
    return Failed(request.url, end.message(), end.kind());
  }
  ExchangeOutcome outcome;
  outcome.result.status_code = StatusCodeOf(ex.state.head.status_line());
  outcome.result.status_text = StatusTextOf(ex.state.head.status_line());
  if (!ex.end.unwanted) outcome.result.body_error = BodyError(rc, ex, end);
  return outcome;
}

}  // namespace http
