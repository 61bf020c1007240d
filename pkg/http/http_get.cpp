#include "http_get.h"

#include <array>
#include <cstdlib>

#include "curl_handles.h"
#include "curl_options.h"
#include "curl_setup.h"
#include "http_exchange.h"
#include "resume.h"
#include "tls_trust.h"

namespace http {

namespace {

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

}  // namespace

HttpGetResult HttpGet(const std::string& url, const std::function<bool(int)>& wants_body,
                      const BodySink& sink, const HttpGetOptions& options) {
  CurlEasy easy(StartCurl() ? curl_easy_init() : nullptr);
  // The server sees exactly Host, User-Agent, Accept-Encoding (and
  // Authorization, Referer where they apply): libcurl's "Accept" and
  // "Proxy-Connection" are taken out.
  CurlSlist server_headers(HeaderList(kServerHeaders));
  CurlSlist proxy_headers(HeaderList(kProxyHeaders));
  ResumeTrack track;
  BodyBuffer body(kBodyPieceSize, CountingSink(sink, track));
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
      .track = &track,
  };

  return GetResuming(client, url, wants_body, body);
}

}  // namespace http
