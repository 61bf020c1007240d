#include "curl_setup.h"

#include <chrono>

#include "curl_options.h"
#include "http_url.h"
#include "loopback.h"
#include "proxy_env.h"
#include "tls_trust.h"

namespace http {

namespace {

// libcurl's receive buffer, the largest it takes, so that each read from the
// socket (and each wait for it) moves as much as has arrived. Its size shows
// nowhere outside the process.
constexpr long kReceiveBufferSize = 512 * 1024;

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
  // An option whose refusal changes nothing that matters, as a TLS option
  // for proxies in a library without TLS to proxies: its answer is not
  // looked at.
  template <typename T>
  void SetIgnoringRefusal(CURLoption option, T value) {
    curl_easy_setopt(easy_, option, value);
  }
  void Keep(CURLcode rc) {
    if (rc != CURLE_OK && first_error_ == CURLE_OK) first_error_ = rc;
  }
  const CurlCapabilities& caps() const { return caps_; }
  CURLcode first_error() const { return first_error_; }

 private:
  CURL* easy_;
  const CurlCapabilities& caps_;
  CURLcode first_error_ = CURLE_OK;
};

// The request as the server sees it. The program follows redirects and
// decodes gzip itself (http_get.h says why), so libcurl does neither.
void SetRequestOptions(Options& o, const CurlClient& client, const CurlRequest& request) {
  o.Set(CURLOPT_ERRORBUFFER, client.error_buffer);
  o.Set(CURLOPT_URL, request.url.c_str());
  o.Set(CURLOPT_HTTPGET, 1L);
  o.Set(CURLOPT_PATH_AS_IS, 1L);  // the address goes out as given
  o.Keep(RestrictToHttp(client.easy, o.caps()));
  o.Set(CURLOPT_FOLLOWLOCATION, 0L);
  o.Set(CURLOPT_HTTPHEADER, client.server_headers);
  o.Set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  o.Set(CURLOPT_PROXYHEADER, client.proxy_headers);
  o.Set(CURLOPT_USERAGENT, client.user_agent.c_str());
  o.Set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  if (!request.referer.empty()) o.Set(CURLOPT_REFERER, request.referer.c_str());
  o.Set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // HTTP/2 where the server picks it during the TLS handshake, HTTP/1.1
  // where libcurl was built without it.
  if (!o.caps().HasHttp2() ||
      !o.TrySet(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS))) {
    o.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }
}

// TLS versions, verification, and what the server's certificate is checked
// against.
void SetTlsOptions(Options& o, const TrustEnvironment& trust) {
  o.Set(CURLOPT_SSLVERSION, kTlsVersions);
  o.Set(CURLOPT_SSL_VERIFYPEER, 1L);
  o.Set(CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl looks only at the trust store it was built with; these variables
  // replace its file or its directories as they do for OpenSSL itself, for
  // the server and for a proxy reached over TLS alike. A library without
  // TLS to proxies refuses the proxy options, which then change nothing.
  // SecureTransport trusts the Keychain only where no CA file is named, and
  // Apple's builds name one by default: there it is cleared.
  const char* file = trust.ca_file.empty() ? nullptr : trust.ca_file.c_str();
  switch (CaFileFor(o.caps().secure_transport, file)) {
    case CaFile::kFromEnvironment:
      o.Set(CURLOPT_CAINFO, file);
      o.SetIgnoringRefusal(CURLOPT_PROXY_CAINFO, file);
      break;
    case CaFile::kNoneSystemTrust:
      o.Set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
      o.SetIgnoringRefusal(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
      break;
    case CaFile::kLibraryDefault:
      break;
  }
  // A back end without CA directories (SecureTransport) keeps to the
  // system's trust store.
  if (!trust.ca_dirs.empty()) {
    o.TrySet(CURLOPT_CAPATH, trust.ca_dirs.c_str());
    o.SetIgnoringRefusal(CURLOPT_PROXY_CAPATH, trust.ca_dirs.c_str());
  }
}

// The proxy for the request's scheme, from the caller's proxy settings; none
// for a loopback host. libcurl's no-proxy list sees only the host's text:
// before 7.86 it skips address ranges and takes 127.0.0.2, 127.1,
// 2130706433, [0:0:0:0:0:0:0:1] or "localhost." for other hosts than those
// listed, and no version sees 127.0.0.1 in [::ffff:127.0.0.1].
void SetProxyOptions(Options& o, const ProxyEnvironment& proxies, const CurlRequest& request) {
  // Setting both keeps libcurl from reading proxy variables of its own.
  ProxyRoute route = RouteFor(proxies, SchemeOf(request.url));
  if (IsLoopbackHost(HostOf(request.url))) route.proxy.clear();
  o.Set(CURLOPT_PROXY, route.proxy.c_str());
  o.Set(CURLOPT_NOPROXY, route.no_proxy.c_str());
  o.Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

void SetConnectionOptions(Options& o) {
  o.Set(CURLOPT_TCP_KEEPALIVE, 1L);
  o.Set(CURLOPT_NOSIGNAL, 1L);
  o.Set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
}

void SetCallbacks(Options& o, Exchange& ex) {
  o.Set(CURLOPT_HEADERFUNCTION, OnHeaderLine);
  o.Set(CURLOPT_HEADERDATA, &ex);
  o.Set(CURLOPT_WRITEFUNCTION, OnBody);
  o.Set(CURLOPT_WRITEDATA, &ex);
  o.Set(CURLOPT_NOPROGRESS, 0L);
  o.Set(CURLOPT_XFERINFOFUNCTION, OnProgress);
  o.Set(CURLOPT_XFERINFODATA, &ex);
}

// The connect and handshake limits. With the pre-request hook, OnProgress
// keeps them and libcurl's connect limit is only a backstop; the TLS hook,
// which only back ends with an SSL context offer, starts the handshake's
// own limit, and without it the connect limit covers the handshake too.
// Without the pre-request hook (before 7.80), libcurl's connect limit is
// the connect limit, for name lookup, TCP, proxy and TLS handshake
// together, and the stall limit counts from the start of the request.
ConnectWatch SetConnectLimits(Options& o, const HttpTimeLimits& limits, Exchange& ex) {
  ConnectWatch watch;
  if (o.caps().HasPrereqHook() && o.TrySet(kOptPrereqFunction, OnConnected)) {
    o.Set(kOptPrereqData, &ex);
    if (o.TrySet(CURLOPT_SSL_CTX_FUNCTION, OnTlsStart)) o.Set(CURLOPT_SSL_CTX_DATA, &ex);
    watch.hooked = true;
    watch.curl_limit = limits.connect + limits.tls_handshake + std::chrono::seconds(2);
  } else {
    watch.curl_limit = limits.connect;
  }
  o.Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(watch.curl_limit.count()));
  return watch;
}

}  // namespace

// What the libcurl in use lacks is left out or replaced: HTTP/2 by HTTP/1.1,
// CA directories by the system's trust store, the pre-request and TLS hooks
// by libcurl's own connect limit. Nothing that keeps the request safe (the
// protocol restriction, TLS versions and verification, the proxy choice) is
// ever left out: its refusal fails the request.
RequestSetup ConfigureRequest(const CurlClient& client, const CurlRequest& request, Exchange& ex) {
  curl_easy_reset(client.easy);
  const HttpGetOptions& options = *client.options;
  Options o(client.easy, client.caps);
  SetRequestOptions(o, client, request);
  SetTlsOptions(o, options.trust);
  SetProxyOptions(o, options.proxies, request);
  SetConnectionOptions(o);
  SetCallbacks(o, ex);
  const ConnectWatch watch = SetConnectLimits(o, options.limits, ex);
  return RequestSetup{.error = o.first_error(), .watch = watch};
}

}  // namespace http
