#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <csignal>
#include <regex>

#include "http/download_test_support.h"
#include "http/http_get.h"
#include "http/proxy_env.h"
#include "http/test_http_server.h"
#include "steps.h"

namespace updater {
namespace {

using test_support::Gzip;
using test_support::HttpReply;
using test_support::HttpRequest;
using test_support::LogCapture;
using test_support::Response;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using test_support::Sha256Hex;
using test_support::TestHttpServer;
using Then = HttpReply::Then;
using namespace std::chrono_literals;

// Bytes that compress well but are not all alike.
std::string ImageBytes(size_t size) {
  std::string bytes;
  bytes.reserve(size);
  for (size_t i = 0; bytes.size() < size; ++i) bytes += "block " + std::to_string(i) + "\n";
  bytes.resize(size);
  return bytes;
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

class ScopedHttpLimits {
 public:
  explicit ScopedHttpLimits(HttpTimeLimits limits) { SetHttpTimeLimitsForTest(limits); }
  ~ScopedHttpLimits() { SetHttpTimeLimitsForTest(kHttpTimeLimits); }
};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProxyEnvironmentForTest(); }
  void TearDown() override { ResetProxyEnvironmentForTest(); }

  // The downloaded images in the temporary directory.
  std::vector<std::string> Images() const {
    std::vector<std::string> images;
    for (const std::string& name : test_support::ListDir(tmp_.path())) {
      if (name.starts_with("update-") && name.ends_with(".dmg")) images.push_back(name);
    }
    return images;
  }

  ScopedTempDir tmp_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path()};
  LogCapture log_;
};

TEST_F(DownloadTest, SavesTheImageSendsOnlyItsOwnHeadersAndLogsEachStep) {
  const std::string body = ImageBytes(100'000);
  TestHttpServer server([&](const HttpRequest&) { return HttpReply{Response("200 OK", body)}; });
  const std::string port = std::to_string(server.port());
  const std::string sum = Sha256Hex(body);

  auto got = downloadDMG("http://user:pass@127.0.0.1:" + port + "/app.dmg", sum);

  ASSERT_TRUE(got.ok()) << got.error().message();
  const std::string& path = got.value();
  EXPECT_TRUE(std::regex_match(path, std::regex(tmp_.path() + "/update-(0|[1-9][0-9]*)\\.dmg")))
      << path;
  EXPECT_EQ(test_support::ReadFile(path), body);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0600 & ~[] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
      }());
  EXPECT_EQ(Images().size(), 1u);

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

  const std::vector<std::string> want = {
      "Downloading DMG from http://user:***@127.0.0.1:" + port + "/app.dmg...",
      "Checksum verified: " + sum,
      "Downloaded to: " + path,
  };
  const auto records = log_.Records();
  ASSERT_EQ(records.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NE(records[i].find(want[i]), std::string::npos) << records[i];
    EXPECT_EQ(records[i].find("pass@"), std::string::npos) << records[i];
  }
}

TEST_F(DownloadTest, AnyStatusButOkFailsBeforeReadingTheBody) {
  // Each response announces a long body and then hangs: reading it would end
  // in the stall limit instead of the status error.
  ScopedHttpLimits limits({30s, 10s, 2s});
  struct Case {
    std::string status_line, head, want;
  } cases[] = {
      {"HTTP/1.1 404 Not Found", "", "bad status: 404 Not Found"},
      {"HTTP/1.1 299 Fine", "", "bad status: 299 Fine"},
      {"HTTP/1.1 500", "", "bad status: 500"},
      {"HTTP/1.1 404  Not  Found", "", "bad status: 404  Not  Found"},
      {"HTTP/1.1 404 Not Found ", "", "bad status: 404 Not Found "},
      {"HTTP/1.0 503 Service Unavailable", "", "bad status: 503 Service Unavailable"},
      {"HTTP/1.1 206 Partial Content", "", "bad status: 206 Partial Content"},
      {"HTTP/1.1 204 No Content", "", "bad status: 204 No Content"},
      {"HTTP/1.1 300 Multiple Choices", "Location: /other\r\n", "bad status: 300 Multiple Choices"},
      {"HTTP/1.1 305 Use Proxy", "Location: /other\r\n", "bad status: 305 Use Proxy"},
      {"HTTP/1.1 302 Found", "", "bad status: 302 Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_line);
    TestHttpServer server([&](const HttpRequest&) {
      return HttpReply{c.status_line + "\r\nContent-Length: 1000000\r\n" + c.head + "\r\npartial",
                       Then::kHang};
    });
    auto got = downloadDMG(server.Url("/app.dmg"), Sha256Hex(""));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(Images().empty());
  }
}

TEST_F(DownloadTest, ChecksumMustMatchExactly) {
  const std::string body = "not really an image";
  const std::string sum = Sha256Hex(body);
  std::string upper = sum;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  TestHttpServer server([&](const HttpRequest&) { return HttpReply{Response("200 OK", body)}; });
  for (const std::string& expected :
       {Sha256Hex("other"), upper, sum + "\n", " " + sum, "sha256:" + sum, std::string()}) {
    SCOPED_TRACE(expected);
    auto got = downloadDMG(server.Url("/app.dmg"), expected);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "checksum mismatch: expected " + expected + ", got " + sum);
    EXPECT_TRUE(Images().empty());
  }
}

TEST_F(DownloadTest, EmptyBodyIsAnEmptyImage) {
  TestHttpServer server([&](const HttpRequest&) { return HttpReply{Response("200 OK", "")}; });
  const std::string empty_sum = Sha256Hex("");
  ASSERT_EQ(empty_sum, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  auto mismatch = downloadDMG(server.Url("/app.dmg"), Sha256Hex("x"));
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().message(),
            "checksum mismatch: expected " + Sha256Hex("x") + ", got " + empty_sum);
  EXPECT_TRUE(Images().empty());

  auto got = downloadDMG(server.Url("/app.dmg"), empty_sum);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(test_support::ReadFile(got.value()), "");
}

TEST_F(DownloadTest, FollowsRedirectsWithRefererWithoutCredentials) {
  const std::string body = ImageBytes(5000);
  for (const char* status : {"301 Moved Permanently", "302 Found", "303 See Other",
                             "307 Temporary Redirect", "308 Permanent Redirect"}) {
    SCOPED_TRACE(status);
    TestHttpServer server([&](const HttpRequest& r) {
      if (r.target == "/start") return HttpReply{Response(status, "moved", "Location: final\r\n")};
      return HttpReply{Response("200 OK", body)};
    });
    const std::string port = std::to_string(server.port());
    auto got = downloadDMG("http://u:pw@127.0.0.1:" + port + "/start#frag", Sha256Hex(body));
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(test_support::ReadFile(got.value()), body);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/final");
    EXPECT_FALSE(requests[0].Has("Referer"));
    EXPECT_EQ(requests[1].Header("Referer"), "http://127.0.0.1:" + port + "/start");
    // A relative Location keeps the address's credentials.
    EXPECT_EQ(requests[1].Header("Authorization"), "Basic dTpwdw==");
    EXPECT_EQ(requests[1].Names(), (std::vector<std::string>{"accept-encoding", "authorization",
                                                             "host", "referer", "user-agent"}));
    ::unlink(got.value().c_str());
  }
}

TEST_F(DownloadTest, CredentialsGoOnlyToTheAddressThatCarriesThem) {
  TestHttpServer target([](const HttpRequest&) { return HttpReply{Response("200 OK", "x")}; });
  TestHttpServer start([&](const HttpRequest&) {
    return HttpReply{Response("302 Found", "", "Location: " + target.Url("/x") + "\r\n")};
  });
  const std::string url = "http://u:pw@127.0.0.1:" + std::to_string(start.port()) + "/start";
  auto got = downloadDMG(url, Sha256Hex("x"));
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(start.Requests().size(), 1u);
  EXPECT_TRUE(start.Requests()[0].Has("Authorization"));
  ASSERT_EQ(target.Requests().size(), 1u);
  EXPECT_FALSE(target.Requests()[0].Has("Authorization"));
  EXPECT_EQ(target.Requests()[0].Header("Referer"), start.Url("/start"));
}

TEST_F(DownloadTest, RedirectLoopEndsAfterTenRequests) {
  TestHttpServer server([](const HttpRequest&) {
    return HttpReply{Response("302 Found", "", "Location: /loop\r\n")};
  });
  auto got = downloadDMG(server.Url("/app.dmg"), Sha256Hex(""));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "failed to download: Get \"" + server.Url("/loop") +
                                       "\": too many redirects: gave up after 10 requests");
  EXPECT_EQ(server.Requests().size(), 10u);
  EXPECT_TRUE(Images().empty());
}

TEST_F(DownloadTest, UnusableLocationIsReportedWithItsPasswordMasked) {
  TestHttpServer server([](const HttpRequest&) {
    return HttpReply{Response("302 Found", "", "Location: https://u:hunter22@[broken\r\n")};
  });
  auto got = downloadDMG(server.Url("/app.dmg"), Sha256Hex(""));
  ASSERT_FALSE(got.ok());
  const std::string text = got.error().message();
  EXPECT_EQ(text.rfind("failed to download: Get \"" + server.Url("/app.dmg") +
                           "\": bad Location \"https://u:***@[broken\": ",
                       0),
            0u)
      << text;
  EXPECT_EQ(text.find("hunter22"), std::string::npos) << text;
  EXPECT_TRUE(Images().empty());
}

TEST_F(DownloadTest, DecodesGzipOnlyAndChecksTheDecodedBytes) {
  const std::string image = ImageBytes(300'000);
  const std::string gzipped = Gzip(image);
  std::string damaged = gzipped;
  damaged[damaged.size() - 6] ^= 0x01;  // inside the CRC-32 of the trailer
  const std::string deflated = ZlibDeflate(image);
  struct Case {
    std::string name, coding, body, checksum, want_error, want_file;
    Then then = Then::kKeepOpen;
  } cases[] = {
      {"gzip decoded", "gzip", gzipped, Sha256Hex(image), "", image},
      {"gzip in capitals", "GZIP", gzipped, Sha256Hex(image), "", image},
      {"checksum of the coded bytes", "gzip", gzipped, Sha256Hex(gzipped),
       "checksum mismatch: expected " + Sha256Hex(gzipped) + ", got " + Sha256Hex(image), ""},
      {"deflate passed through", "deflate", deflated, Sha256Hex(deflated), "", deflated},
      {"damaged gzip", "gzip", damaged, Sha256Hex(image),
       "failed to write file: gzip: incorrect data check", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server([&](const HttpRequest&) {
      return HttpReply{Response("200 OK", c.body, "Content-Encoding: " + c.coding + "\r\n")};
    });
    auto got = downloadDMG(server.Url("/app.dmg"), c.checksum);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(test_support::ReadFile(got.value()), c.want_file);
      ::unlink(got.value().c_str());
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.want_error);
    }
    EXPECT_TRUE(Images().empty());
  }
}

TEST_F(DownloadTest, GzipBodyCutShortFails) {
  const std::string image = ImageBytes(300'000);
  const std::string gzipped = Gzip(image);
  TestHttpServer server([&](const HttpRequest&) {
    // No announced length: only the gzip stream itself shows the body is short.
    return HttpReply{
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gzipped.substr(0, gzipped.size() / 2),
        Then::kClose};
  });
  auto got = downloadDMG(server.Url("/app.dmg"), Sha256Hex(image));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "failed to write file: gzip: unexpected end of data");
  EXPECT_TRUE(Images().empty());
}

TEST_F(DownloadTest, BodyShorterThanAnnouncedFails) {
  const std::string body = ImageBytes(100'000);
  TestHttpServer server([&](const HttpRequest&) {
    return HttpReply{Response("200 OK", body).substr(0, 60'000), Then::kClose};
  });
  auto got = downloadDMG(server.Url("/app.dmg"), Sha256Hex(body));
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().message().starts_with("failed to write file: ")) << got.error().message();
  EXPECT_NE(got.error().message().find("bytes remaining"), std::string::npos)
      << got.error().message();
  EXPECT_TRUE(Images().empty());
}

TEST_F(DownloadTest, BodyEndedByClosingIsComplete) {
  const std::string sent = ImageBytes(50'000);
  TestHttpServer server([&](const HttpRequest&) {
    return HttpReply{"HTTP/1.1 200 OK\r\n\r\n" + sent, Then::kClose};
  });
  auto got = downloadDMG(server.Url("/app.dmg"), Sha256Hex(sent));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(test_support::ReadFile(got.value()), sent);
}

TEST_F(DownloadTest, RequestFailuresNameTheMaskedAddress) {
  TestHttpServer server([](const HttpRequest&) { return HttpReply{Response("200 OK", "x")}; });
  const std::string port = std::to_string(server.port());
  const std::string closed = std::to_string(test_support::FreePort());
  struct Case {
    std::string url, want_prefix, want_exact;
  } cases[] = {
      {"ftp://u:secret@127.0.0.1:" + port + "/x.dmg", "",
       "failed to download: Get \"ftp://u:***@127.0.0.1:" + port +
           "/x.dmg\": unsupported protocol scheme \"ftp\""},
      {"127.0.0.1:" + port + "/x.dmg", "",
       "failed to download: Get \"127.0.0.1:" + port +
           "/x.dmg\": unsupported protocol scheme \"\""},
      {"http://u:secret@127.0.0.1:" + closed + "/x.dmg",
       "failed to download: Get \"http://u:***@127.0.0.1:" + closed + "/x.dmg\": ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = downloadDMG(c.url, Sha256Hex("x"));
    ASSERT_FALSE(got.ok());
    if (!c.want_exact.empty()) {
      EXPECT_EQ(got.error().message(), c.want_exact);
    }
    if (!c.want_prefix.empty()) {
      EXPECT_TRUE(got.error().message().starts_with(c.want_prefix)) << got.error().message();
      EXPECT_GT(got.error().message().size(), c.want_prefix.size());
    }
    EXPECT_EQ(got.error().message().find("secret"), std::string::npos);
    EXPECT_TRUE(Images().empty());
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DownloadTest, OversizedResponseHeaderIsNamedAsSuch) {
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
    TestHttpServer server([&](const HttpRequest&) { return HttpReply{c.reply, Then::kClose}; });
    const std::string url = server.Url("/app.dmg");
    auto got = downloadDMG(url, Sha256Hex("x"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(),
              "failed to download: Get \"" + url + "\": server response header too large");
    EXPECT_TRUE(Images().empty());
  }
}

// The stall limit holds whether the pre-request hook starts it (7.80 and
// later) or it counts from the start of the request (7.64.1).
TEST_F(DownloadTest, StallBeforeOrDuringTheBodyFails) {
  ScopedHttpLimits limits({30s, 10s, 300ms});
  struct Case {
    std::string name, sent, want;
  } cases[] = {
      {"no head", "", "failed to download: Get \"{url}\": no data received for 300ms"},
      {"body stops", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nsome bytes",
       "failed to write file: no data received for 300ms"},
  };
  for (const unsigned int version : {0u, kOldestCurl}) {
    SCOPED_TRACE(testing::Message() << "libcurl " << std::hex << version);
    test_support::ScopedCurlCapabilities caps(test_support::LimitedCurl(version));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TestHttpServer server([&](const HttpRequest&) { return HttpReply{c.sent, Then::kHang}; });
      const std::string url = server.Url("/app.dmg");
      auto got = downloadDMG(url, Sha256Hex(""));
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), std::regex_replace(c.want, std::regex("\\{url\\}"), url));
      EXPECT_TRUE(Images().empty());
    }
  }
}

// The handshake has its own limit where libcurl has both hooks; without the
// TLS hook the connect limit covers it, and without the pre-request hook
// (before 7.80) libcurl's own connect limit does.
TEST_F(DownloadTest, TlsHandshakeIsLimited) {
  struct Case {
    std::string name;
    CurlCapabilities caps;
    HttpTimeLimits limits;
    std::string want;
  } cases[] = {
      {"both hooks",
       test_support::LimitedCurl(0),
       {30s, 300ms, 120s},
       "TLS handshake timeout after 300ms"},
      {"no TLS hook",
       test_support::LimitedCurl(0, 0, {CURLOPT_SSL_CTX_FUNCTION}),
       {300ms, 10s, 120s},
       "connect timeout after 300ms"},
      {"libcurl 7.64.1",
       test_support::LimitedCurl(kOldestCurl),
       {300ms, 10s, 120s},
       "connect timeout after 300ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedHttpLimits limits(c.limits);
    test_support::ScopedCurlCapabilities caps(c.caps);
    // Accepts the connection and never answers the TLS client's hello.
    TestHttpServer server([](const HttpRequest&) { return HttpReply{}; });
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/app.dmg";
    auto got = downloadDMG(url, Sha256Hex(""));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "failed to download: Get \"" + url + "\": " + c.want);
    EXPECT_TRUE(Images().empty());
  }
}

// An option that keeps the download safe is never left out: where libcurl
// refuses it, the request does not go out.
TEST_F(DownloadTest, RefusedSafetyOptionFailsTheRequest) {
  ScopedEnv cert_file("SSL_CERT_FILE", tmp_.path() + "/ca.pem");
  TestHttpServer server([](const HttpRequest&) { return HttpReply{Response("200 OK", "x")}; });
  const std::string url = server.Url("/app.dmg");
  struct Case {
    std::string name;
    CurlCapabilities caps;
  } cases[] = {
      {"protocol names", test_support::LimitedCurl(0, 0, {kOptProtocolsStr})},
      {"redirect protocol names", test_support::LimitedCurl(0, 0, {kOptRedirProtocolsStr})},
      {"protocol bitmask", test_support::LimitedCurl(kOldestCurl, 0, {kOptProtocols})},
      {"redirect protocol bitmask",
       test_support::LimitedCurl(kOldestCurl, 0, {kOptRedirProtocols})},
      {"peer verification", test_support::LimitedCurl(0, 0, {CURLOPT_SSL_VERIFYPEER})},
      {"host verification", test_support::LimitedCurl(0, 0, {CURLOPT_SSL_VERIFYHOST})},
      {"TLS versions", test_support::LimitedCurl(0, 0, {CURLOPT_SSLVERSION})},
      {"CA file", test_support::LimitedCurl(0, 0, {CURLOPT_CAINFO})},
      {"proxy", test_support::LimitedCurl(0, 0, {CURLOPT_PROXY})},
      {"hosts without proxy", test_support::LimitedCurl(0, 0, {CURLOPT_NOPROXY})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedCurlCapabilities caps(c.caps);
    auto got = downloadDMG(url, Sha256Hex("x"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(),
              "failed to download: Get \"" + url + "\": " + curl_easy_strerror(CURLE_NOT_BUILT_IN));
    EXPECT_TRUE(Images().empty());
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DownloadTest, TempDirIsUsedAsGiven) {
  TestHttpServer server([](const HttpRequest&) { return HttpReply{Response("200 OK", "x")}; });
  const std::string sum = Sha256Hex("x");
  {
    ScopedEnv env("TMPDIR", tmp_.path() + "/");
    auto got = downloadDMG(server.Url("/app.dmg"), sum);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_TRUE(got.value().starts_with(tmp_.path() + "/update-")) << got.value();
  }
  for (const std::optional<std::string>& unset :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv env("TMPDIR", unset);
    auto got = downloadDMG(server.Url("/app.dmg"), sum);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_TRUE(std::regex_match(got.value(), std::regex("/tmp/update-[0-9]+\\.dmg")))
        << got.value();
    EXPECT_EQ(test_support::ReadFile(got.value()), "x");
    ::unlink(got.value().c_str());
  }
  const size_t requests = server.Requests().size();
  {
    const std::string missing = tmp_.path() + "/missing";
    ScopedEnv env("TMPDIR", missing);
    auto got = downloadDMG(server.Url("/app.dmg"), sum);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(std::regex_match(got.error().message(),
                                 std::regex("failed to create temp file: open " + missing +
                                            "/update-[0-9]+\\.dmg: no such file or directory")))
        << got.error().message();
  }
  EXPECT_EQ(server.Requests().size(), requests);  // nothing was sent for the failure
}

TEST_F(DownloadTest, FailedWriteRemovesTheFile) {
  const std::string body = ImageBytes(200'000);
  TestHttpServer server([&](const HttpRequest&) { return HttpReply{Response("200 OK", body)}; });
  // Files of this process may not grow past 40,000 bytes while the step runs.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 40'000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto got = downloadDMG(server.Url("/app.dmg"), Sha256Hex(body));
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(std::regex_match(got.error().message(),
                               std::regex("failed to write file: write " + tmp_.path() +
                                          "/update-[0-9]+\\.dmg: file too large")))
      << got.error().message();
  EXPECT_TRUE(Images().empty());
}

TEST_F(DownloadTest, UsesTheProxyOfTheEnvironmentButNotForLoopback) {
  TestHttpServer proxy(
      [](const HttpRequest&) { return HttpReply{Response("200 OK", "via proxy")}; });
  TestHttpServer origin([](const HttpRequest&) { return HttpReply{Response("200 OK", "direct")}; });
  ScopedEnv upper("HTTP_PROXY", "");
  ScopedEnv lower("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  ScopedEnv no_proxy("NO_PROXY", std::nullopt);
  ScopedEnv no_proxy_lower("no_proxy", std::nullopt);
  ResetProxyEnvironmentForTest();

  // A name that is never looked up: the proxy answers for it.
  auto via = downloadDMG("http://updates.example.invalid/app.dmg", Sha256Hex("via proxy"));
  ASSERT_TRUE(via.ok()) << via.error().message();
  ASSERT_EQ(proxy.Requests().size(), 1u);
  const HttpRequest r = proxy.Requests()[0];
  EXPECT_EQ(r.target, "http://updates.example.invalid/app.dmg");
  EXPECT_EQ(r.Names(), (std::vector<std::string>{"accept-encoding", "host", "user-agent"}));

  for (const std::string host : {"127.0.0.1", "localhost"}) {
    auto direct = downloadDMG("http://" + host + ":" + std::to_string(origin.port()) + "/app.dmg",
                              Sha256Hex("direct"));
    EXPECT_TRUE(direct.ok()) << host << ": " << direct.error().message();
  }
  EXPECT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(origin.Requests().size(), 2u);
}

}  // namespace
}  // namespace updater
