#include "http_get.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <utility>

#include "curl_handles.h"
#include "curl_options.h"
#include "curl_setup.h"
#include "http_exchange.h"
#include "http_url.h"
#include "tls_trust.h"
#include "url_mask.h"

namespace http {

namespace {

// Requests in one GET, the first included.
constexpr int kMaxRequests = 10;

bool StartCurl() {
  static const bool started = [] {
#if defined(__APPLE__)
    // The system's libcurl starts with LibreSSL, which trusts one file
    // (/etc/ssl/cert.pem) and not the Keychain; SecureTransport evaluates
    // certificates as the rest of the system does. A back end named in
    // CURL_SSL_BACKEND stays the choice. Refused (a libcurl with no such back
    // end, or one already started), the default back end runs.
    if (WantsSecureTransport(std::getenv("CURL_SSL_BACKEND"))) {
      curl_global_sslset(CURLSSLBACKEND_SECURETRANSPORT, nullptr, nullptr);
    }
#endif
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  return started;
}

// "curl/8.5.0": the client library's own product and version.
std::string UserAgent() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return std::string("curl/") + (info != nullptr ? info->version : LIBCURL_VERSION);
}

// A libcurl list of `entries`, or nullptr when memory runs out.
template <size_t N>
curl_slist* HeaderList(const std::array<const char*, N>& entries) {
  curl_slist* list = nullptr;
  for (const char* header : entries) {
    curl_slist* grown = curl_slist_append(list, header);
    if (grown == nullptr) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = grown;
  }
  return list;
}

HttpGetResult Failure(errors::Error error) {
  HttpGetResult result;
  result.request_error = std::move(error);
  return result;
}

// The request that follows `previous`, whose response (the `count`th of the
// GET) sent the client on to `location`.
errors::Result<CurlRequest> FollowRedirect(const CurlRequest& previous, const std::string& location,
                                           int count) {
  auto next = ResolveReference(previous.url, location);
  if (!next.ok()) {
    return GetError(previous.url, fmt::format("bad Location \"{}\": {}", MaskURLPassword(location),
                                              next.error().message()));
  }
  if (count == kMaxRequests) {
    return GetError(next.value(),
                    fmt::format("too many redirects: gave up after {} requests", kMaxRequests));
  }
  // No Referer tells a plain-http server what was fetched over https.
  const bool downgrade = SchemeOf(previous.url) == "https" && SchemeOf(next.value()) == "http";
  return CurlRequest{std::move(next.value()), downgrade ? std::string() : RefererOf(previous.url)};
}

}  // namespace

HttpGetResult HttpGet(const std::string& url, const std::function<bool(int)>& wants_body,
                      const BodySink& sink, const HttpGetOptions& options) {
  CurlEasy easy(StartCurl() ? curl_easy_init() : nullptr);
  // The server sees exactly Host, User-Agent, Accept-Encoding (and
  // Authorization, Referer where they apply): libcurl's "Accept" and
  // "Proxy-Connection" are taken out.
  CurlSlist server_headers(HeaderList(kServerHeaders));
  CurlSlist proxy_headers(HeaderList(kProxyHeaders));
  BodyBuffer body(kBodyPieceSize, sink);
  if (!easy || !server_headers || !proxy_headers || !body.allocated()) {
    return Failure(GetError(url, "the HTTP client could not be set up"));
  }
  char error_buffer[CURL_ERROR_SIZE];
  const CurlClient client{
      .easy = easy.get(),
      .server_headers = server_headers.get(),
      .proxy_headers = proxy_headers.get(),
      .user_agent = UserAgent(),
      .caps = options.capabilities ? *options.capabilities : CurlCapabilitiesNow(),
      .options = &options,
      .error_buffer = error_buffer,
  };

  CurlRequest request{url, ""};
  for (int count = 1;; ++count) {
    ExchangeOutcome outcome = RunExchange(client, request, wants_body, body);
    if (!outcome.location) return std::move(outcome.result);
    errors::Result<CurlRequest> next = FollowRedirect(request, *outcome.location, count);
    if (!next.ok()) return Failure(next.error());
    request = std::move(next.value());
  }
}

}  // namespace http
