#include "http_get.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "curl_handles.h"
#include "curl_options.h"
#include "gzip_decoder.h"
#include "http_status.h"
#include "http_url.h"
#include "response_head.h"
#include "text/ascii.h"
#include "text/quote.h"
#include "tls_trust.h"
#include "url_mask.h"

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl's receive buffer, the largest it takes, so that each read from the
// socket (and each wait for it) moves as much as has arrived. Its size shows
// nowhere outside the process.
constexpr long kReceiveBufferSize = 512 * 1024;
// Requests in one exchange, the first included.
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

std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

errors::Error GetError(const std::string& url, std::string_view reason) {
  return errors::Error(fmt::format("Get \"{}\": {}", MaskURLPassword(url), reason));
}

bool IsFollowedRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The state one request shares with its callbacks.
struct Exchange {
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

// Called at the blank line after a head; false ends the exchange there.
bool OnHeadEnd(Exchange& ex) {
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

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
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
  auto& ex = *static_cast<Exchange*>(user);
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
  auto& ex = *static_cast<Exchange*>(user);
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
  auto& ex = *static_cast<Exchange*>(user);
  ex.tls_pending = true;
  ex.tls_started = Clock::now();
  return CURLE_OK;
}

// Called once the connection is ready, TLS included, before the request
// goes out (the pre-request hook). Its answer to go on is 0.
int OnConnected(void* user, char*, char*, int, int) {
  auto& ex = *static_cast<Exchange*>(user);
  ex.connected = true;
  ex.tls_pending = false;
  ex.last_byte = Clock::now();
  return 0;
}

// Sets options, remembering the first refusal that must fail the request.
class Options {
 public:
  Options(CURL* easy, const CurlCapabilities& caps) : easy_(easy), caps_(caps) {}
  // An option the request cannot do without.
  template <typename T>
  void Set(CURLoption option, T value) {
    Keep(SetCurlOption(easy_, caps_, option, value));
  }
  // An option that the libcurl in use, or its TLS back end, may lack: false
  // when it does, and the caller takes its fallback.
  template <typename T>
  bool TrySet(CURLoption option, T value) {
    const CURLcode rc = SetCurlOption(easy_, caps_, option, value);
    if (IsMissingFeature(rc)) return false;
    Keep(rc);
    return rc == CURLE_OK;
  }
  void Keep(CURLcode rc) {
    if (rc != CURLE_OK && first_error_ == CURLE_OK) first_error_ = rc;
  }
  CURLcode first_error() const { return first_error_; }

 private:
  CURL* easy_;
  const CurlCapabilities& caps_;
  CURLcode first_error_ = CURLE_OK;
};

// Everything the request for `url` needs; whatever an earlier request set is
// gone first, credentials included.
// What the libcurl in use lacks is left out or replaced: HTTP/2 by HTTP/1.1,
// CA directories by the system's trust store, the pre-request and TLS hooks
// by libcurl's own connect limit. Nothing that keeps the request safe (the
// protocol restriction, TLS versions and verification, the proxy choice) is
// ever left out: its refusal fails the request.
CURLcode Configure(CURL* easy, const CurlCapabilities& caps, const ProxyEnvironment& proxies,
                   const std::string& url, const std::string& referer, curl_slist* headers,
                   curl_slist* proxy_headers, const std::string& user_agent, char* error_buffer,
                   Exchange& ex) {
  curl_easy_reset(easy);
  Options o(easy, caps);
  o.Set(CURLOPT_ERRORBUFFER, error_buffer);
  o.Set(CURLOPT_URL, url.c_str());
  o.Set(CURLOPT_HTTPGET, 1L);
  o.Set(CURLOPT_PATH_AS_IS, 1L);  // the address goes out as given
  o.Keep(RestrictToHttp(easy, caps));
  o.Set(CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed by HttpGet
  o.Set(CURLOPT_HTTPHEADER, headers);
  o.Set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  o.Set(CURLOPT_PROXYHEADER, proxy_headers);
  o.Set(CURLOPT_USERAGENT, user_agent.c_str());
  o.Set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  if (!referer.empty()) o.Set(CURLOPT_REFERER, referer.c_str());
  // The body's coding is left alone here; gzip is decoded by OnBody.
  o.Set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // HTTP/2 where the server picks it during the TLS handshake, HTTP/1.1
  // where libcurl was built without it.
  if (!caps.HasHttp2() ||
      !o.TrySet(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS))) {
    o.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }

  o.Set(CURLOPT_SSLVERSION, kTlsVersions);
  o.Set(CURLOPT_SSL_VERIFYPEER, 1L);
  o.Set(CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl looks only at the trust store it was built with; these variables
  // replace its file or its directories as they do for OpenSSL itself, for
  // the server and for a proxy reached over TLS alike. A library without
  // TLS to proxies refuses the proxy options, which then change nothing.
  // SecureTransport trusts the Keychain only where no CA file is named, and
  // Apple's builds name one by default: there it is cleared.
  const char* file = std::getenv("SSL_CERT_FILE");
  switch (CaFileFor(caps.secure_transport, file)) {
    case CaFile::kFromEnvironment:
      o.Set(CURLOPT_CAINFO, file);
      curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, file);
      break;
    case CaFile::kNoneSystemTrust:
      o.Set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
      curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
      break;
    case CaFile::kLibraryDefault:
      break;
  }
  // A back end without CA directories (SecureTransport) keeps to the
  // system's trust store.
  if (const char* dirs = std::getenv("SSL_CERT_DIR"); dirs != nullptr && *dirs != '\0') {
    o.TrySet(CURLOPT_CAPATH, dirs);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, dirs);
  }

  // Setting both keeps libcurl from reading proxy variables of its own.
  const ProxyRoute route = RouteFor(proxies, SchemeOf(url));
  o.Set(CURLOPT_PROXY, route.proxy.c_str());
  o.Set(CURLOPT_NOPROXY, route.no_proxy.c_str());
  o.Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  o.Set(CURLOPT_TCP_KEEPALIVE, 1L);
  o.Set(CURLOPT_NOSIGNAL, 1L);
  o.Set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);

  o.Set(CURLOPT_HEADERFUNCTION, OnHeaderLine);
  o.Set(CURLOPT_HEADERDATA, &ex);
  o.Set(CURLOPT_WRITEFUNCTION, OnBody);
  o.Set(CURLOPT_WRITEDATA, &ex);
  o.Set(CURLOPT_NOPROGRESS, 0L);
  o.Set(CURLOPT_XFERINFOFUNCTION, OnProgress);
  o.Set(CURLOPT_XFERINFODATA, &ex);

  // The connect and handshake limits. With the pre-request hook, OnProgress
  // keeps them and libcurl's connect limit is only a backstop; the TLS hook,
  // which only back ends with an SSL context offer, starts the handshake's
  // own limit, and without it the connect limit covers the handshake too.
  // Without the pre-request hook (before 7.80), libcurl's connect limit is
  // the connect limit, for name lookup, TCP, proxy and TLS handshake
  // together, and the stall limit counts from the start of the request.
  if (caps.HasPrereqHook() && o.TrySet(kOptPrereqFunction, OnConnected)) {
    o.Set(kOptPrereqData, &ex);
    if (o.TrySet(CURLOPT_SSL_CTX_FUNCTION, OnTlsStart)) o.Set(CURLOPT_SSL_CTX_DATA, &ex);
    ex.curl_connect_limit = ex.limits.connect + ex.limits.tls_handshake + std::chrono::seconds(2);
  } else {
    ex.connected = true;
    ex.curl_connect_limit = ex.limits.connect;
  }
  o.Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ex.curl_connect_limit.count()));
  return o.first_error();
}

// libcurl ends a response head that passes its size limit with "Out of
// memory" (CURLE_TOO_LARGE from 8.6 on); nothing else of a head runs short.
bool IsHeadTooLarge(CURLcode rc) {
  constexpr int kCurlTooLarge = 100;  // CURLE_TOO_LARGE, unknown to older headers
  return rc == CURLE_OUT_OF_MEMORY || static_cast<int>(rc) == kCurlTooLarge;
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

std::string CurlReason(CURLcode rc, const char* error_buffer) {
  if (error_buffer[0] != '\0') return error_buffer;
  return curl_easy_strerror(rc);
}

}  // namespace

HttpGetResult HttpGet(const std::string& url, const std::function<bool(int)>& wants_body,
                      const BodySink& sink, const HttpGetOptions& options) {
  HttpGetResult result;
  CurlEasy easy(StartCurl() ? curl_easy_init() : nullptr);
  // The server sees exactly Host, User-Agent, Accept-Encoding (and
  // Authorization, Referer where they apply): libcurl's "Accept" and
  // "Proxy-Connection" are taken out.
  CurlSlist headers(HeaderList(kServerHeaders));
  CurlSlist proxy_headers(HeaderList(kProxyHeaders));
  BodyBuffer body(kBodyPieceSize, sink);
  if (!easy || !headers || !proxy_headers || !body.allocated()) {
    result.request_error = GetError(url, "the HTTP client could not be set up");
    return result;
  }
  const std::string user_agent = UserAgent();
  const CurlCapabilities caps =
      options.capabilities ? *options.capabilities : CurlCapabilitiesNow();
  char error_buffer[CURL_ERROR_SIZE];

  std::string current = url;
  std::string referer;
  for (int request = 1;; ++request) {
    const std::string scheme = SchemeOf(current);
    if (scheme != "http" && scheme != "https") {
      result.request_error =
          GetError(current, fmt::format("unsupported protocol scheme \"{}\"", scheme));
      return result;
    }
    Exchange ex;
    ex.wants_body = &wants_body;
    ex.body = &body;
    ex.limits = options.limits;
    ex.stop_requested = &options.stop_requested;
    error_buffer[0] = '\0';
    if (const CURLcode rc =
            Configure(easy.get(), caps, options.proxies, current, referer, headers.get(),
                      proxy_headers.get(), user_agent, error_buffer, ex);
        rc != CURLE_OK) {
      result.request_error = GetError(current, CurlReason(rc, error_buffer));
      return result;
    }
    ex.started = ex.last_byte = Clock::now();
    const CURLcode rc = curl_easy_perform(easy.get());
    std::string reason;
    if (rc == CURLE_ABORTED_BY_CALLBACK && !ex.timeout_reason.empty()) {
      reason = ex.timeout_reason;
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {  // no other libcurl limit is set
      reason = "connect timeout after " + DurationText(ex.curl_connect_limit);
    } else {
      reason = CurlReason(rc, error_buffer);
    }

    if (ex.malformed_head) {
      result.request_error = GetError(
          current, "malformed response header line " + text::Quote(ex.head.malformed_line()));
      return result;
    }
    if (ex.redirect) {
      auto next = ResolveReference(current, ex.head.location());
      if (!next.ok()) {
        result.request_error = GetError(
            current, fmt::format("bad Location \"{}\": {}", MaskURLPassword(ex.head.location()),
                                 next.error().message()));
        return result;
      }
      if (request == kMaxRequests) {
        result.request_error =
            GetError(next.value(),
                     fmt::format("too many redirects: gave up after {} requests", kMaxRequests));
        return result;
      }
      // No Referer tells a plain-http server what was fetched over https.
      const bool downgrade = scheme == "https" && SchemeOf(next.value()) == "http";
      referer = downgrade ? std::string() : RefererOf(current);
      current = std::move(next.value());
      continue;
    }
    if (!ex.head_done && IsHeadTooLarge(rc)) {
      result.request_error = GetError(current, "server response header too large");
      return result;
    }
    if (!ex.head_done) {
      result.request_error = GetError(current, rc == CURLE_OK ? "no response" : reason);
      return result;
    }
    result.status_code = StatusCodeOf(ex.head.status_line());
    result.status_text = StatusTextOf(ex.head.status_line());
    if (ex.stopped) return result;
    if (ex.sink_error) {
      result.body_error = *ex.sink_error;
    } else if (errors::Status rest = body.Flush(); !rest.ok()) {
      // What arrived before a failure reaches the sink first.
      result.body_error = rest.error();
    } else if (rc != CURLE_OK) {
      result.body_error = errors::Error(reason);
    } else if (ex.gzip) {
      if (errors::Status end = ex.gzip->Finish(); !end.ok()) result.body_error = end.error();
    }
    return result;
  }
}

}  // namespace http
