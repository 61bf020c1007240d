// One HTTP(S) GET of an address, redirects included, with every libcurl
// default that shows on the wire set here. Besides the address, a GET goes
// by a value the caller passes (time limits, proxies, what libcurl can do),
// the program's by default. libcurl itself stays out of this header.
//
// Two things libcurl could do are done here instead, the same way with
// every libcurl from 7.64.1 on:
//
// Redirects. 301, 302, 303, 307 and 308 with a Location are followed, by a
// new GET of that address (a relative one is resolved against the current
// address); any other 3xx, or one without Location, is the final response.
// The next request carries the previous address as Referer, without user
// name and password, and none at all when the redirect leads from https to
// http. At most ten requests go out in one GET: a redirect in answer to the
// tenth fails with "too many redirects: gave up after 10 requests".
// libcurl's own following counts redirects, not requests, words its errors
// its own way, and sends the whole previous address as Referer, from https
// to http too.
//
// Gzip. The request asks for gzip alone, and only a body coded with gzip is
// decoded; any other coding reaches the sink as received, where libcurl
// would decode the others it knows and fail on the rest. libcurl passes the
// coded bytes on, and they are decoded straight into the body buffer. A
// Content-Length counts the coded bytes: libcurl checks those against it,
// and the decoded body may be of any length.
//
// Resuming. When the body of a final 200 response breaks off (the
// connection failed or closed early, or the stall limit ran out) and the
// caller can empty its sink (ResumePolicy::start_over), the GET asks the
// final address again, with the Referer it was asked with and redirects
// followed as before, after a pause. A response with a strong ETag or a
// Last-Modified, a Content-Length and no coding is asked for the rest:
// "Range: bytes=N-" with that validator in If-Range. A 206 whose
// Content-Range runs from N to the end of the same length continues the
// body where it broke; a 200 (the server ignores ranges, or the file
// changed) starts it over, the sink emptied first; anything else is the
// GET's final response. Any other response is asked for all of it again.
// A new request that cannot connect, or whose body breaks again, counts as
// one more interruption, up to the policy's number of requests. Nothing
// else (a certificate, a status, the sink's own failure, a stop) is asked
// again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "body_buffer.h"
#include "curl_capabilities.h"
#include "errors/errors.h"
#include "proxy_env.h"
#include "tls_trust.h"

namespace http {

// What a GET came to.
struct HttpGetResult {
  // Set when the GET failed before the head of a final response had
  // arrived; reads `Get "ADDRESS": REASON` with the password masked.
  std::optional<errors::Error> request_error;
  // The final response.
  int status_code = 0;
  std::string status_text;  // "404 Not Found"
  // Set when reading the body (or decoding it, or the sink) failed.
  std::optional<errors::Error> body_error;
};

// The body reaches the sink in pieces of this size, the last one excepted.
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

// A body that broke off and is asked for again.
struct Interruption {
  std::uint64_t received = 0;          // bytes that reached the sink
  std::optional<std::uint64_t> total;  // the body's length, when known
  errors::Error error;                 // why it broke
  std::uint64_t resume_from = 0;       // where the next request starts: 0 starts over
  int attempt = 0;                     // the next request's number, the first being 1
  int attempts = 0;                    // ResumePolicy::attempts
};

// When and how a GET asks again for a body that broke off (see the top of
// this header).
struct ResumePolicy {
  // Requests for the body in all, the first included; 1 or less: none again.
  int attempts = 5;
  // The pause before the second request; each further one doubles it.
  std::chrono::milliseconds first_pause = std::chrono::seconds(1);
  // Empties the sink before a body starts over. Empty: a broken body is
  // never asked for again.
  std::function<errors::Status()> start_over;
  // Told of each interruption before the pause that follows it. Empty: none.
  std::function<void(const Interruption&)> on_interrupted;
};

// What a GET goes by besides its address. The defaults are the program's,
// the environment's settings among them, read when the value is made and
// never in the middle of a request; each can be replaced: shorter limits,
// other proxies or trust, or the capabilities of an older or more limited
// libcurl, whose fallbacks then run with the real one.
struct HttpGetOptions {
  HttpTimeLimits limits = kHttpTimeLimits;
  // The environment's, as this process first read them.
  ProxyEnvironment proxies = ProxyEnvironmentOnce();
  // The environment's (SSL_CERT_FILE, SSL_CERT_DIR) when the value is made.
  TrustEnvironment trust = ReadTrustEnvironment();
  // nullopt: those of the libcurl loaded.
  std::optional<CurlCapabilities> capabilities;
  // Asked at least once a second while the GET goes on, whatever the
  // server does; true ends it at once, as a failure that reads "stopped".
  // Empty: never. A stop asked for in a pause between two requests ends the
  // GET there.
  std::function<bool()> stop_requested;
  ResumePolicy resume;
};

// Sends a GET for `url`, follows redirects, and hands the body of the final
// response to `sink` as it arrives, gzip-decoded when the server coded it so.
// A final response for which `wants_body(status_code)` is false ends the
// GET at its head: none of its body is read.
HttpGetResult HttpGet(const std::string& url, const std::function<bool(int)>& wants_body,
                      const BodySink& sink, const HttpGetOptions& options = {});

}  // namespace http
