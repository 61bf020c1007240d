#include "http_get.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <regex>

#include "curl_options.h"
#include "fs/testing/temp_dir.h"
#include "http/testing/bodies.h"
#include "http/testing/certificates.h"
#include "http/testing/closed_port.h"
#include "http/testing/fetch.h"
#include "http/testing/http_server.h"
#include "http/testing/limited_curl.h"
#include "http/testing/tls_proxy.h"
#include "proxy_env.h"
#include "sys/testing/env.h"
#include "text/ascii.h"

namespace http {
namespace {

using namespace fs::testing;
using namespace http::testing;
using namespace sys::testing;
using Then = HttpReply::Then;
using namespace std::chrono_literals;

struct Received {
  std::string bytes;
  size_t pieces = 0;
  size_t largest = 0;
};

BodySink Collect(Received& into) {
  return [&into](std::string_view bytes) {
    into.bytes += bytes;
    ++into.pieces;
    into.largest = std::max(into.largest, bytes.size());
    return errors::Ok();
  };
}

std::string ZlibDeflate(std::string_view data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size,
                     reinterpret_cast<const Bytef*>(data.data()), data.size()),
            Z_OK);
  out.resize(size);
  return out;
}

TEST(HttpGetTest, UnwantedStatusEndsAtTheHead) {
  HttpServer server([](const HttpRequest&) {
    return HttpReply{Response("404 Not Found", std::string(100'000, 'e'))};
  });
  Received got;
  int asked = 0;
  const HttpGetResult result = HttpGet(
      server.Url("/x"),
      [&](int code) {
        ++asked;
        return code == 200;
      },
      Collect(got));
  EXPECT_FALSE(result.request_error);
  EXPECT_FALSE(result.body_error);
  EXPECT_EQ(result.status_code, 404);
  EXPECT_EQ(result.status_text, "404 Not Found");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(got.pieces, 0u);
}

TEST(HttpGetTest, BodyReachesTheSinkInWholeBufferPieces) {
  // Two and a half buffers, with no run that lines up with a buffer.
  std::string body(kBodyPieceSize * 5 / 2, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
  std::string chunked;
  for (size_t at = 0; at < body.size(); at += 10'000) {
    const std::string chunk = body.substr(at, 10'000);
    chunked += fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk);
  }
  chunked += "0\r\n\r\n";
  struct Case {
    std::string name;
    HttpReply reply;
  } cases[] = {
      {"announced length", {Response("200 OK", body)}},
      {"gzip-coded", {Response("200 OK", Gzip(body), "Content-Encoding: gzip\r\n")}},
      {"chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked}},
      {"ended by closing", {"HTTP/1.1 200 OK\r\n\r\n" + body, HttpReply::Then::kClose}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server([&](const HttpRequest&) { return c.reply; });
    Received got;
    const HttpGetResult result = HttpGet(
        server.Url("/x"), [](int) { return true; }, Collect(got));
    EXPECT_FALSE(result.request_error);
    EXPECT_FALSE(result.body_error);
    EXPECT_EQ(got.bytes, body);
    EXPECT_EQ(got.pieces, 3u);
    EXPECT_EQ(got.largest, kBodyPieceSize);
  }
}

TEST(HttpGetTest, BytesBeforeABrokenConnectionAreHandedOnFirst) {
  const std::string sent(50'000, 's');
  HttpServer server([&](const HttpRequest&) {
    return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 90000\r\n\r\n" + sent,
                     HttpReply::Then::kClose};
  });
  Received got;
  const HttpGetResult result = HttpGet(
      server.Url("/x"), [](int) { return true; }, Collect(got));
  EXPECT_FALSE(result.request_error);
  ASSERT_TRUE(result.body_error);
  EXPECT_EQ(got.bytes, sent);
}

TEST(HttpGetTest, SinkFailureStopsTheTransfer) {
  HttpServer server([](const HttpRequest&) {
    return HttpReply{Response("200 OK", std::string(4 * kBodyPieceSize, 'f'))};
  });
  size_t calls = 0;
  const HttpGetResult result = HttpGet(
      server.Url("/x"), [](int) { return true; },
      [&](std::string_view) {
        ++calls;
        return errors::Status(errors::Error("disk says no"));
      });
  ASSERT_TRUE(result.body_error);
  EXPECT_EQ(result.body_error->message(), "disk says no");
  EXPECT_EQ(calls, 1u);
}

TEST(HttpGetTest, SendsOnlyItsOwnHeaders) {
  HttpServer server([](const HttpRequest&) { return HttpReply{Response("200 OK", "x")}; });
  const std::string port = std::to_string(server.port());

  const Fetched got = Fetch("http://user:pass@127.0.0.1:" + port + "/app.dmg");

  EXPECT_EQ(got.RequestError(), "");
  EXPECT_EQ(got.BodyError(), "");
  EXPECT_EQ(got.body, "x");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const HttpRequest& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/app.dmg");
  EXPECT_EQ(r.Names(),
            (std::vector<std::string>{"accept-encoding", "authorization", "host", "user-agent"}));
  EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + port);
  EXPECT_EQ(r.Header("Accept-Encoding"), "gzip");
  EXPECT_EQ(r.Header("Authorization"), "Basic dXNlcjpwYXNz");  // user:pass
  EXPECT_EQ(r.Header("User-Agent"),
            std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version);
}

TEST(HttpGetTest, FollowsRedirectsWithRefererWithoutCredentials) {
  const std::string body = ImageBytes(5000);
  for (const char* status : {"301 Moved Permanently", "302 Found", "303 See Other",
                             "307 Temporary Redirect", "308 Permanent Redirect"}) {
    SCOPED_TRACE(status);
    HttpServer server([&](const HttpRequest& r) {
      if (r.target == "/start") return HttpReply{Response(status, "moved", "Location: final\r\n")};
      return HttpReply{Response("200 OK", body)};
    });
    const std::string port = std::to_string(server.port());
    const Fetched got = Fetch("http://u:pw@127.0.0.1:" + port + "/start#frag");
    ASSERT_EQ(got.RequestError(), "");
    EXPECT_EQ(got.BodyError(), "");
    EXPECT_EQ(got.result.status_code, 200);
    EXPECT_EQ(got.body, body);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/final");
    EXPECT_FALSE(requests[0].Has("Referer"));
    EXPECT_EQ(requests[1].Header("Referer"), "http://127.0.0.1:" + port + "/start");
    // A relative Location keeps the address's credentials.
    EXPECT_EQ(requests[1].Header("Authorization"), "Basic dTpwdw==");
    EXPECT_EQ(requests[1].Names(), (std::vector<std::string>{"accept-encoding", "authorization",
                                                             "host", "referer", "user-agent"}));
  }
}

TEST(HttpGetTest, CredentialsGoOnlyToTheAddressThatCarriesThem) {
  HttpServer target([](const HttpRequest&) { return HttpReply{Response("200 OK", "x")}; });
  HttpServer start([&](const HttpRequest&) {
    return HttpReply{Response("302 Found", "", "Location: " + target.Url("/x") + "\r\n")};
  });
  const std::string url = "http://u:pw@127.0.0.1:" + std::to_string(start.port()) + "/start";
  const Fetched got = Fetch(url);
  ASSERT_EQ(got.RequestError(), "");
  EXPECT_EQ(got.body, "x");
  ASSERT_EQ(start.Requests().size(), 1u);
  EXPECT_TRUE(start.Requests()[0].Has("Authorization"));
  ASSERT_EQ(target.Requests().size(), 1u);
  EXPECT_FALSE(target.Requests()[0].Has("Authorization"));
  EXPECT_EQ(target.Requests()[0].Header("Referer"), start.Url("/start"));
}

TEST(HttpGetTest, RedirectLoopEndsAfterTenRequests) {
  HttpServer server([](const HttpRequest&) {
    return HttpReply{Response("302 Found", "", "Location: /loop\r\n")};
  });
  const Fetched got = Fetch(server.Url("/app.dmg"));
  EXPECT_EQ(got.RequestError(),
            "Get \"" + server.Url("/loop") + "\": too many redirects: gave up after 10 requests");
  EXPECT_EQ(server.Requests().size(), 10u);
  EXPECT_EQ(got.body, "");
}

TEST(HttpGetTest, UnusableLocationIsReportedWithItsPasswordMasked) {
  HttpServer server([](const HttpRequest&) {
    return HttpReply{Response("302 Found", "", "Location: https://u:hunter22@[broken\r\n")};
  });
  const Fetched got = Fetch(server.Url("/app.dmg"));
  const std::string text = got.RequestError();
  EXPECT_EQ(
      text.rfind("Get \"" + server.Url("/app.dmg") + "\": bad Location \"https://u:***@[broken\": ",
                 0),
      0u)
      << text;
  EXPECT_EQ(text.find("hunter22"), std::string::npos) << text;
  EXPECT_EQ(got.body, "");
}

// Whatever the libcurl makes of it (a scheme, or a path on this host), a
// Location whose scheme starts with no letter is refused, and nothing more
// is asked of any server.
TEST(HttpGetTest, LocationWithASchemeNotStartingWithALetterIsRefused) {
  for (const std::string location : {"127https://evil.example/img.dmg", "1://x", "-x://y/"}) {
    SCOPED_TRACE(location);
    HttpServer server([&](const HttpRequest& r) {
      if (r.target == "/app.dmg") {
        return HttpReply{Response("302 Found", "", "Location: " + location + "\r\n")};
      }
      return HttpReply{Response("200 OK", "followed")};
    });
    const std::string url = server.Url("/app.dmg");
    const Fetched got = Fetch(url);
    EXPECT_EQ(got.RequestError(),
              "Get \"" + url + "\": bad Location \"" + location + "\": bad scheme");
    EXPECT_EQ(got.body, "");
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

TEST(HttpGetTest, DecodesGzipOnly) {
  const std::string image = ImageBytes(300'000);
  const std::string gzipped = Gzip(image);
  std::string damaged = gzipped;
  damaged[damaged.size() - 6] ^= 0x01;  // inside the CRC-32 of the trailer
  const std::string deflated = ZlibDeflate(image);
  struct Case {
    std::string name;
    HttpReply reply;
    std::string want_body, want_error;
  } cases[] = {
      {"gzip decoded", {Response("200 OK", gzipped, "Content-Encoding: gzip\r\n")}, image, ""},
      {"gzip in capitals", {Response("200 OK", gzipped, "Content-Encoding: GZIP\r\n")}, image, ""},
      {"deflate passed through",
       {Response("200 OK", deflated, "Content-Encoding: deflate\r\n")},
       deflated,
       ""},
      {"damaged gzip",
       {Response("200 OK", damaged, "Content-Encoding: gzip\r\n")},
       "",
       "gzip: incorrect data check"},
      // No announced length: only the gzip stream itself shows the body is short.
      {"gzip cut short",
       {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gzipped.substr(0, gzipped.size() / 2),
        Then::kClose},
       "",
       "gzip: unexpected end of data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server([&](const HttpRequest&) { return c.reply; });
    const Fetched got = Fetch(server.Url("/app.dmg"));
    EXPECT_EQ(got.RequestError(), "");
    EXPECT_EQ(got.BodyError(), c.want_error);
    if (c.want_error.empty()) {
      EXPECT_EQ(got.body, c.want_body);
    }
  }
}

TEST(HttpGetTest, BodyEndsWhereTheServerSaid) {
  const std::string body = ImageBytes(100'000);
  const std::string sent = ImageBytes(50'000);
  struct Case {
    std::string name;
    HttpReply reply;
    std::string want_body;   // when the body is whole
    std::string want_error;  // part of the body error's text otherwise
  } cases[] = {
      {"shorter than announced",
       {Response("200 OK", body).substr(0, 60'000), Then::kClose},
       "",
       "bytes remaining"},
      {"ended by closing", {"HTTP/1.1 200 OK\r\n\r\n" + sent, Then::kClose}, sent, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server([&](const HttpRequest&) { return c.reply; });
    const Fetched got = Fetch(server.Url("/app.dmg"));
    EXPECT_EQ(got.RequestError(), "");
    if (c.want_error.empty()) {
      EXPECT_EQ(got.BodyError(), "");
      EXPECT_EQ(got.body, c.want_body);
    } else {
      EXPECT_NE(got.BodyError().find(c.want_error), std::string::npos) << got.BodyError();
    }
  }
}

TEST(HttpGetTest, OversizedResponseHeaderIsNamedAsSuch) {
  // Longer than any header line the HTTP client accepts.
  const std::string huge(1 << 20, 'a');
  struct Case {
    const char* name;
    std::string reply;
  } cases[] = {
      {"header line", "HTTP/1.1 200 OK\r\nX-Filler: " + huge + "\r\nContent-Length: 1\r\n\r\nx"},
      {"status line", "HTTP/1.1 200 " + huge + "\r\nContent-Length: 1\r\n\r\nx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server([&](const HttpRequest&) { return HttpReply{c.reply, Then::kClose}; });
    const std::string url = server.Url("/app.dmg");
    const Fetched got = Fetch(url);
    EXPECT_EQ(got.RequestError(), "Get \"" + url + "\": server response header too large");
    EXPECT_EQ(got.body, "");
  }
}

// The stall limit holds whether the pre-request hook starts it (7.80 and
// later) or it counts from the start of the request (7.64.1).
TEST(HttpGetTest, StallBeforeOrDuringTheBodyFails) {
  struct Case {
    std::string name, sent, want_request_error, want_body_error;
  } cases[] = {
      {"no head", "", "Get \"{url}\": no data received for 300ms", ""},
      {"body stops", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nsome bytes", "",
       "no data received for 300ms"},
  };
  for (const unsigned int version : {0u, kOldestCurl}) {
    SCOPED_TRACE(::testing::Message() << "libcurl " << std::hex << version);
    HttpGetOptions options;
    options.limits = {30s, 10s, 300ms};
    options.capabilities = http::testing::LimitedCurl(version);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      HttpServer server([&](const HttpRequest&) { return HttpReply{c.sent, Then::kHang}; });
      const std::string url = server.Url("/app.dmg");
      const Fetched got = Fetch(url, options);
      EXPECT_EQ(got.RequestError(),
                std::regex_replace(c.want_request_error, std::regex("\\{url\\}"), url));
      EXPECT_EQ(got.BodyError(), c.want_body_error);
    }
  }
}

// A stop asked for while the server sends nothing ends the exchange at the
// next look, long before the stall limit: asked here once the server has the
// request, or once the first piece of the body has reached the sink.
TEST(HttpGetTest, StopRequestEndsAStalledExchange) {
  const std::string piece(kBodyPieceSize, 'x');
  struct Case {
    std::string name, sent;
    bool stop_at_request;
    std::string want_request_error, want_body_error;
  } cases[] = {
      {"no head", "", true, "Get \"{url}\": stopped", ""},
      {"body stops",
       fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", 4 * piece.size(), piece),
       false, "", "stopped"},
  };
  for (const unsigned int version : {0u, kOldestCurl}) {
    SCOPED_TRACE(::testing::Message() << "libcurl " << std::hex << version);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::atomic<bool> stop = false;
      HttpGetOptions options;
      options.limits = {30s, 10s, 60s};
      options.capabilities = http::testing::LimitedCurl(version);
      options.stop_requested = [&stop] { return stop.load(); };
      HttpServer server([&](const HttpRequest&) {
        if (c.stop_at_request) stop = true;
        return HttpReply{c.sent, Then::kHang};
      });
      const std::string url = server.Url("/app.dmg");
      std::string body;
      const HttpGetResult got = HttpGet(
          url, [](int) { return true; },
          [&](std::string_view bytes) {
            body += bytes;
            stop = true;
            return errors::Ok();
          },
          options);
      EXPECT_EQ(got.request_error ? got.request_error->message() : "",
                std::regex_replace(c.want_request_error, std::regex("\\{url\\}"), url));
      EXPECT_EQ(got.body_error ? got.body_error->message() : "", c.want_body_error);
      EXPECT_EQ(body, c.stop_at_request ? "" : piece);
    }
  }
}

// What a caller decides on: each failure of the GET carries its kind, taken
// from what libcurl or the GET itself saw, whatever the words.
TEST(HttpGetTest, FailuresCarryTheirKind) {
  using errors::Kind;
  ScopedTempDir tmp;
  const auto certs = MakeCertificates(tmp.path());
  ASSERT_TRUE(certs) << "openssl could not make the test certificates";
  TlsProxy untrusted(certs->untrusted_cert, certs->untrusted_key);
  ASSERT_TRUE(untrusted.ok());
  ClosedPort closed;
  const std::string closed_url = "http://127.0.0.1:" + std::to_string(closed.port());
  std::atomic<bool> stop = false;
  HttpServer server([&](const HttpRequest& r) {
    if (r.target == "/nothing") return HttpReply{"", Then::kClose};
    if (r.target == "/cut") {
      return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 90000\r\n\r\nsome", Then::kClose};
    }
    if (r.target == "/silent") return HttpReply{"", Then::kHang};
    if (r.target == "/stop") {
      stop = true;
      return HttpReply{"", Then::kHang};
    }
    if (r.target == "/loop") return HttpReply{Response("302 Found", "", "Location: /loop\r\n")};
    // A body whose first piece reaches the sink, then nothing more.
    const std::string piece(kBodyPieceSize, 'x');
    return HttpReply{
        fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", 4 * piece.size(), piece),
        Then::kHang};
  });

  HttpGetOptions plain;
  plain.stop_requested = [&stop] { return stop.load(); };
  HttpGetOptions short_stall = plain;
  short_stall.limits = {30s, 10s, 300ms};
  HttpGetOptions short_handshake = plain;
  short_handshake.limits = {30s, 300ms, 120s};
  HttpGetOptions closed_proxy = plain;
  closed_proxy.proxies = {.https_proxy = "", .http_proxy = closed_url, .no_proxy = ""};
  HttpGetOptions test_ca = plain;
  test_ca.trust = {.ca_file = certs->ca, .ca_dirs = ""};

  struct Case {
    std::string name, url;
    const HttpGetOptions& options;
    // What the sink does with the first piece: take it, stop the GET, fail.
    enum class Sink { kTake, kStop, kFail } sink = Sink::kTake;
    bool in_body;  // the failure is the body's, else the request's
    Kind want;
  } cases[] = {
      {"connection refused", closed_url + "/app.dmg", plain, Case::Sink::kTake, false,
       Kind::kTransport},
      {"proxy refuses", "http://updates.example.invalid/app.dmg", closed_proxy, Case::Sink::kTake,
       false, Kind::kTransport},
      {"closed before a response", server.Url("/nothing"), plain, Case::Sink::kTake, false,
       Kind::kTransport},
      {"closed inside the body", server.Url("/cut"), plain, Case::Sink::kTake, true,
       Kind::kTransport},
      {"no head within the stall limit", server.Url("/silent"), short_stall, Case::Sink::kTake,
       false, Kind::kTimedOut},
      {"body stalls", server.Url("/piece"), short_stall, Case::Sink::kTake, true, Kind::kTimedOut},
      {"TLS handshake limit", "https://127.0.0.1:" + std::to_string(server.port()) + "/silent",
       short_handshake, Case::Sink::kTake, false, Kind::kTimedOut},
      {"certificate nobody trusts", untrusted.Url() + "/app.dmg", test_ca, Case::Sink::kTake, false,
       Kind::kRefused},
      {"stopped before the head", server.Url("/stop"), plain, Case::Sink::kTake, false,
       Kind::kStopped},
      {"stopped inside the body", server.Url("/piece"), plain, Case::Sink::kStop, true,
       Kind::kStopped},
      {"sink's own failure", server.Url("/piece"), plain, Case::Sink::kFail, true, Kind::kNotFound},
      {"unsupported scheme", "ftp://127.0.0.1/app.dmg", plain, Case::Sink::kTake, false,
       Kind::kOther},
      {"redirect loop", server.Url("/loop"), plain, Case::Sink::kTake, false, Kind::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stop = false;
    const HttpGetResult got = HttpGet(
        c.url, [](int code) { return code == 200; },
        [&](std::string_view) -> errors::Status {
          if (c.sink == Case::Sink::kFail) return errors::Error("gone", Kind::kNotFound);
          if (c.sink == Case::Sink::kStop) stop = true;
          return errors::Ok();
        },
        c.options);
    const std::optional<errors::Error>& error = c.in_body ? got.body_error : got.request_error;
    ASSERT_TRUE(error);
    EXPECT_FALSE(c.in_body ? got.request_error : got.body_error);
    EXPECT_STREQ(errors::KindName(error->kind()), errors::KindName(c.want)) << error->message();
  }
}

// The handshake has its own limit where libcurl has both hooks; without the
// TLS hook the connect limit covers it, and without the pre-request hook
// (before 7.80) libcurl's own connect limit does. A libcurl without the
// hooks has only the last two.
TEST(HttpGetTest, TlsHandshakeIsLimited) {
  struct Case {
    std::string name;
    CurlCapabilities caps;
    HttpTimeLimits limits;
    std::string want;
  } cases[] = {
      {"both hooks",
       http::testing::LimitedCurl(0),
       {30s, 300ms, 120s},
       "TLS handshake timeout after 300ms"},
      {"no TLS hook",
       http::testing::LimitedCurl(0, 0, {CURLOPT_SSL_CTX_FUNCTION}),
       {300ms, 10s, 120s},
       "connect timeout after 300ms"},
      {"libcurl 7.64.1",
       http::testing::LimitedCurl(kOldestCurl),
       {300ms, 10s, 120s},
       "connect timeout after 300ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "both hooks" && !c.caps.HasPrereqHook()) continue;
    HttpGetOptions options;
    options.limits = c.limits;
    options.capabilities = c.caps;
    // Accepts the connection and never answers the TLS client's hello.
    HttpServer server([](const HttpRequest&) { return HttpReply{}; });
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/app.dmg";
    const Fetched got = Fetch(url, options);
    EXPECT_EQ(got.RequestError(), "Get \"" + url + "\": " + c.want);
    EXPECT_EQ(got.body, "");
  }
}

// An option that keeps the download safe is never left out: where libcurl
// refuses it, the request does not go out. The protocol restriction is
// refused in the form that the loaded libcurl is asked in (names from 7.85
// on), and in the bitmask form of an older one.
TEST(HttpGetTest, RefusedSafetyOptionFailsTheRequest) {
  ScopedTempDir tmp;
  ScopedEnv cert_file("SSL_CERT_FILE", tmp.path() + "/ca.pem");
  HttpServer server([](const HttpRequest&) { return HttpReply{Response("200 OK", "x")}; });
  const std::string url = server.Url("/app.dmg");
  const bool names = CurlCapabilitiesNow().HasProtocolNames();
  struct Case {
    std::string name;
    CurlCapabilities caps;
  } cases[] = {
      {"protocols as loaded",
       http::testing::LimitedCurl(0, 0, {names ? kOptProtocolsStr : kOptProtocols})},
      {"redirect protocols as loaded",
       http::testing::LimitedCurl(0, 0, {names ? kOptRedirProtocolsStr : kOptRedirProtocols})},
      {"protocol bitmask", http::testing::LimitedCurl(kOldestCurl, 0, {kOptProtocols})},
      {"redirect protocol bitmask",
       http::testing::LimitedCurl(kOldestCurl, 0, {kOptRedirProtocols})},
      {"peer verification", http::testing::LimitedCurl(0, 0, {CURLOPT_SSL_VERIFYPEER})},
      {"host verification", http::testing::LimitedCurl(0, 0, {CURLOPT_SSL_VERIFYHOST})},
      {"TLS versions", http::testing::LimitedCurl(0, 0, {CURLOPT_SSLVERSION})},
      {"CA file", http::testing::LimitedCurl(0, 0, {CURLOPT_CAINFO})},
      {"proxy", http::testing::LimitedCurl(0, 0, {CURLOPT_PROXY})},
      {"hosts without proxy", http::testing::LimitedCurl(0, 0, {CURLOPT_NOPROXY})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpGetOptions options;
    options.capabilities = c.caps;
    const Fetched got = Fetch(url, options);
    EXPECT_EQ(got.RequestError(), "Get \"" + url + "\": " + curl_easy_strerror(CURLE_NOT_BUILT_IN));
    EXPECT_EQ(got.body, "");
  }
  EXPECT_TRUE(server.Requests().empty());
}

// A line that starts with "HTTP/" inside a head neither replaces the status
// nor makes a redirect of the response: the exchange fails (libcurl 7.64.1
// hands the line to the client, which refuses it; later ones refuse the head
// themselves).
TEST(HttpGetTest, StatusLineInsideAHeadFailsTheExchange) {
  struct Case {
    std::string name, head;
  } cases[] = {
      {"status", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nHTTP/1.1 404 Not Found\r\n\r\nhello"},
      {"redirect",
       "HTTP/1.1 200 OK\r\nHTTP/1.1 302 Found\r\nLocation: /elsewhere\r\n"
       "Content-Length: 5\r\n\r\nhello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server([&](const HttpRequest& r) {
      if (r.target == "/elsewhere") return HttpReply{Response("200 OK", "other")};
      return HttpReply{c.head, Then::kClose};
    });
    const std::string url = server.Url("/app.dmg");
    const Fetched got = Fetch(url);
    EXPECT_TRUE(got.RequestError().starts_with("Get \"" + url + "\": ")) << got.RequestError();
    EXPECT_EQ(got.result.status_code, 0);
    EXPECT_EQ(got.body, "");
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

// Only an empty line ends a head: a line of blanks inside one is a folded
// line, so a status line after it is inside the head too, and malformed. Read
// as the end of an interim head, it would start a redirect that the server
// never sent.
TEST(HttpGetTest, LineOfBlanksDoesNotEndAHead) {
  const std::string final_response = Response("200 OK", "hello");
  // Newer libcurls refuse, before the client sees it, a line without a colon
  // and a folded line with no field before it: the heads have neither.
  struct Case {
    std::string name, interim, malformed;
  } cases[] = {
      {"space in an early-hints head",
       "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n \r\nHTTP/1.1 302 Found: x\r\n"
       "Location: /evil.dmg\r\n\r\n",
       "HTTP/1.1 302 Found: x"},
      {"tab in a continue head",
       "HTTP/1.1 100 Continue\r\nX-Hint: a\r\n\t\r\nHTTP/1.1 302 Found: x\r\n"
       "Location: /evil.dmg\r\n\r\n",
       "HTTP/1.1 302 Found: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server([&](const HttpRequest& r) {
      if (r.target == "/evil.dmg") return HttpReply{Response("200 OK", "evil")};
      return HttpReply{c.interim + final_response, Then::kClose};
    });
    const std::string url = server.Url("/app.dmg");
    const Fetched got = Fetch(url);
    EXPECT_EQ(got.RequestError(),
              "Get \"" + url + "\": malformed response header line \"" + c.malformed + "\"");
    EXPECT_EQ(got.result.status_code, 0);
    EXPECT_EQ(got.body, "");
    std::vector<std::string> targets;
    for (const HttpRequest& r : server.Requests()) targets.push_back(r.target);
    EXPECT_EQ(targets, std::vector<std::string>{"/app.dmg"});
  }
}

// Where libcurl names a CA file by default (Apple's builds do, for every
// back end), SecureTransport trusts that file alone: under it the CA file is
// cleared, which a libcurl that refuses the option shows, unless
// SSL_CERT_FILE names one. Other back ends keep libcurl's default.
TEST(HttpGetTest, CaFileIsClearedUnderSecureTransportOnly) {
  HttpServer server([](const HttpRequest&) { return HttpReply{Response("200 OK", "x")}; });
  const std::string url = server.Url("/app.dmg");
  ScopedTempDir tmp;
  struct Case {
    std::string name;
    bool secure_transport;
    std::optional<std::string> cert_file;
    std::string want_error;
  } cases[] = {
      {"SecureTransport", true, std::nullopt, curl_easy_strerror(CURLE_NOT_BUILT_IN)},
      {"SecureTransport with SSL_CERT_FILE", true, tmp.path() + "/ca.pem",
       curl_easy_strerror(CURLE_NOT_BUILT_IN)},
      {"another back end", false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv cert_file("SSL_CERT_FILE", c.cert_file);
    HttpGetOptions options;
    options.capabilities = http::testing::LimitedCurl(0, 0, {CURLOPT_CAINFO});
    options.capabilities->secure_transport = c.secure_transport;
    const Fetched got = Fetch(url, options);
    EXPECT_EQ(got.RequestError(),
              c.want_error.empty() ? "" : "Get \"" + url + "\": " + c.want_error);
    EXPECT_EQ(got.body, c.want_error.empty() ? "x" : "");
  }
}

// TLS 1.2 at least, and no maximum: a maximum of 1.3 fails every request
// where the TLS back end lacks 1.3 (macOS 11's libcurl 7.64.1 on LibreSSL
// 2.8.3), and no library here lacks it.
TEST(HttpGetTest, AsksForTls12OrLaterWithoutAMaximum) {
  EXPECT_EQ(kTlsVersions & 0xffffL, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  EXPECT_EQ(kTlsVersions & ~0xffffL, static_cast<long>(CURL_SSLVERSION_MAX_NONE));
}

// libcurls before 7.75 add "Proxy-Connection: Keep-Alive" to a request for
// a proxy unless the proxy list (headers kept separate) names it; the
// request's own list does not count there. Later ones take either.
TEST(HttpGetTest, ProxyConnectionIsTakenOutInTheProxyList) {
  const auto names = [](const auto& list, std::string_view name) {
    return std::any_of(list.begin(), list.end(), [&](std::string_view entry) {
      return entry.size() > name.size() &&
             text::EqualsIgnoringAsciiCase(entry.substr(0, name.size()), name) &&
             (entry[name.size()] == ':' || entry[name.size()] == ';');
    });
  };
  EXPECT_TRUE(names(kProxyHeaders, "Proxy-Connection"));
}

TEST(HttpGetTest, UsesTheProxyOfTheEnvironmentButNotForLoopback) {
  HttpServer proxy([](const HttpRequest&) { return HttpReply{Response("200 OK", "via proxy")}; });
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  ScopedEnv upper("HTTP_PROXY", ""), upper_s("HTTPS_PROXY", std::nullopt);
  ScopedEnv lower("http_proxy", proxy_url), lower_s("https_proxy", proxy_url);
  ScopedEnv no_proxy("NO_PROXY", std::nullopt);
  ScopedEnv no_proxy_lower("no_proxy", std::nullopt);
  HttpGetOptions options;
  options.proxies = ReadProxyEnvironment();

  // A name that is never looked up: the proxy answers for it, over http and
  // (by CONNECT) over https.
  const Fetched via = Fetch("http://updates.example.invalid/app.dmg", options);
  ASSERT_EQ(via.RequestError(), "");
  EXPECT_EQ(via.body, "via proxy");
  (void)Fetch("https://updates.example.invalid/app.dmg", options);
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "http://updates.example.invalid/app.dmg");
  EXPECT_EQ(requests[0].Names(),
            (std::vector<std::string>{"accept-encoding", "host", "user-agent"}));
  EXPECT_EQ(requests[1].method, "CONNECT");
  EXPECT_EQ(requests[1].target, "updates.example.invalid:443");

  // Every spelling of a loopback address goes direct, with every libcurl:
  // libcurl's own no-proxy matching sees only some of them.
  struct Case {
    std::string host;    // as the address writes it
    std::string listen;  // where the server listens for it; empty: the name
                         // is not looked up here (only the proxy's silence shows)
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},   {"localhost", "127.0.0.1"},          {"LocalHost.", ""},
      {"127.0.0.2", "127.0.0.2"},   {"127.1.2.3", "127.1.2.3"},          {"127.1", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},  {"0x7f.0.0.1", "127.0.0.1"},         {"[::1]", "::1"},
      {"[0:0:0:0:0:0:0:1]", "::1"}, {"[::ffff:127.0.0.1]", "127.0.0.1"},
  };
  const ClosedPort closed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const size_t proxied = proxy.Requests().size();
    if (!c.listen.empty()) {
      HttpServer here([](const HttpRequest&) { return HttpReply{Response("200 OK", "direct")}; },
                      c.listen);
      const Fetched direct =
          Fetch("http://" + c.host + ":" + std::to_string(here.port()) + "/app.dmg", options);
      EXPECT_EQ(direct.RequestError(), "");
      EXPECT_EQ(direct.body, "direct");
      EXPECT_EQ(here.Requests().size(), 1u);
    }
    // A proxy would answer both; direct, the closed port refuses the
    // connection (or the name is not found).
    for (const std::string scheme : {"http", "https"}) {
      const Fetched refused = Fetch(
          scheme + "://" + c.host + ":" + std::to_string(closed.port()) + "/app.dmg", options);
      EXPECT_NE(refused.RequestError(), "") << scheme;
    }
    EXPECT_EQ(proxy.Requests().size(), proxied);
  }
}

}  // namespace
}  // namespace http
