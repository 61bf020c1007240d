// The HTTP client of the download: one GET of an address, redirects
// included, with every libcurl default that matters on the wire set here.
// What it goes by besides the address (time limits, proxies, what libcurl
// can do) is a value the caller passes, the program's by default; libcurl
// itself stays behind this face.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "body_buffer.h"
#include "curl_capabilities.h"
#include "errors/errors.h"
#include "proxy_env.h"

namespace http {

// What a GET came to.
struct HttpGetResult {
  // Set when the exchange failed before the head of a final response had
  // arrived; reads `Get "ADDRESS": REASON` with the password masked.
  std::optional<errors::Error> request_error;
  // The final response.
  int status_code = 0;
  std::string status_text;  // "404 Not Found"
  // Set when reading the body (or decoding it, or the sink) failed.
  std::optional<errors::Error> body_error;
};

// The body reaches the sink in pieces of this size, the last one excepted.
// Large, since each piece costs the sink a file write and a digest update;
// small enough to stay in the processor's cache from the one to the other.
inline constexpr size_t kBodyPieceSize = 128 * 1024;

// The time limits of every request of a GET.
struct HttpTimeLimits {
  std::chrono::milliseconds connect;        // name lookup and TCP (or proxy) set-up
  std::chrono::milliseconds tls_handshake;  // from the TLS start to its end
  // Once connected: the longest wait for any byte of the response, before
  // or during its body. A hung download would leave the user with no app.
  std::chrono::milliseconds stall;
};
inline constexpr HttpTimeLimits kHttpTimeLimits{std::chrono::seconds(30), std::chrono::seconds(10),
                                                std::chrono::seconds(120)};

// What a GET goes by besides its address. The defaults are the program's; a
// test passes shorter limits to show one at work in a moment, proxies of its
// own, or the capabilities of an older or more limited libcurl to take its
// fallbacks with the real one.
struct HttpGetOptions {
  HttpTimeLimits limits = kHttpTimeLimits;
  // The environment's, as this process first read them.
  ProxyEnvironment proxies = ProxyEnvironmentOnce();
  // nullopt: those of the libcurl loaded.
  std::optional<CurlCapabilities> capabilities;
  // Asked at least once a second while the exchange goes on, whatever the
  // server does; true ends it at once, as a failure that reads "stopped".
  // Empty: never.
  std::function<bool()> stop_requested;
};

// Sends a GET for `url`, follows redirects, and hands the body of the final
// response to `sink` as it arrives, gzip-decoded when the server coded it so.
// A final response for which `wants_body(status_code)` is false ends the
// exchange at its head: none of its body is read.
HttpGetResult HttpGet(const std::string& url, const std::function<bool(int)>& wants_body,
                      const BodySink& sink, const HttpGetOptions& options = {});

}  // namespace http
