// GETs over TLS against nginx with a CA made for the test: trust
// through SSL_CERT_FILE and SSL_CERT_DIR, for the server and for a proxy
// reached over TLS, HTTP/2, the Referer rule of a redirect from https to
// http, and what an older or more limited libcurl does without.
#include <curl/curl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "curl_options.h"
#include "fs/testing/files.h"
#include "fs/testing/temp_dir.h"
#include "http/testing/certificates.h"
#include "http/testing/fetch.h"
#include "http/testing/http_server.h"
#include "http/testing/limited_curl.h"
#include "http/testing/nginx.h"
#include "http/testing/tls_proxy.h"
#include "http_get.h"
#include "proxy_env.h"
#include "sys/testing/env.h"
#include "sys/testing/run.h"

namespace http {
namespace {

using namespace fs::testing;
using namespace http::testing;
using namespace sys::testing;

const std::string kImage = "image served over TLS\n";

class HttpGetTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto certs = http::testing::MakeCertificates(dir_.path());
    ASSERT_TRUE(certs) << "openssl could not make the test certificates";
    certs_ = *certs;
    fs::testing::WriteFile(dir_.path() + "/www/app.dmg", kImage);

    const std::string www = dir_.path() + "/www";
    nginx_.emplace(dir_.path(),
                   std::vector<http::testing::NginxServer>{
                       {www,
                        certs_.server_cert,
                        certs_.server_key,
                        true,
                        {{"/to-http", plain_.Url("/landed")}}},
                       {www, certs_.untrusted_cert, certs_.untrusted_key, false, {}},
                   },
                   dir_.path() + "/access.log");
    ASSERT_TRUE(nginx_->running()) << fs::testing::ReadFile(dir_.path() + "/nginx-error.log");
    trusted_port_ = nginx_->ports()[0];
    untrusted_port_ = nginx_->ports()[1];
  }

  std::string Url(int port, std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port) + std::string(path);
  }

  // The access log once it holds `lines` lines (or after ten seconds): nginx
  // writes a request's line after sending the response, so the client may
  // be done before it.
  std::string AccessLog(size_t lines) const {
    const std::string path = dir_.path() + "/access.log";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string log = fs::testing::ReadFile(path);
    while (static_cast<size_t>(std::count(log.begin(), log.end(), '\n')) < lines &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      log = fs::testing::ReadFile(path);
    }
    return log;
  }

  // A directory of hashed names holding the test CA, made once.
  std::string CaDir() const {
    const std::string cas = dir_.path() + "/cas";
    if (fs::testing::ListDir(cas).empty()) {
      EXPECT_TRUE(sys::testing::Run("mkdir -p '" + cas + "' && cp '" + certs_.ca + "' '" + cas +
                                    "/' && openssl rehash '" + cas + "' >/dev/null 2>&1"));
    }
    return cas;
  }

  ScopedTempDir dir_;
  ScopedEnv cert_file_{"SSL_CERT_FILE", std::nullopt};
  ScopedEnv cert_dir_{"SSL_CERT_DIR", std::nullopt};
  HttpServer plain_{[](const HttpRequest&) { return HttpReply{Response("200 OK", kImage)}; }};
  http::testing::Certificates certs_;
  int trusted_port_ = 0;
  int untrusted_port_ = 0;
  std::optional<http::testing::Nginx> nginx_;
};

// The protocol that nginx logs for a request over TLS: HTTP/2 where the
// loaded libcurl has it, HTTP/1.1 where it was built without.
const std::string kTlsProtocol = CurlCapabilitiesNow().HasHttp2() ? "HTTP/2.0" : "HTTP/1.1";

TEST_F(HttpGetTlsTest, TrustsTheCaNamedBySslCertFileAndNegotiatesHttp2) {
  ScopedEnv file("SSL_CERT_FILE", certs_.ca);
  const Fetched got = Fetch(Url(trusted_port_, "/app.dmg"));
  ASSERT_EQ(got.RequestError(), "");
  EXPECT_EQ(got.BodyError(), "");
  EXPECT_EQ(got.body, kImage);
  EXPECT_EQ(AccessLog(1), kTlsProtocol + " /app.dmg\n");
}

TEST_F(HttpGetTlsTest, TrustsTheCasInSslCertDir) {
  ScopedEnv dirs("SSL_CERT_DIR", "/nonexistent:" + CaDir());
  const Fetched got = Fetch(Url(trusted_port_, "/app.dmg"));
  EXPECT_EQ(got.RequestError(), "");
  EXPECT_EQ(got.body, kImage);
}

// What an older or more limited libcurl lacks is done without, and the
// GET goes through: HTTP/1.1 where HTTP/2 is missing.
TEST_F(HttpGetTlsTest, OlderOrLimitedLibcurlStillDownloads) {
  ScopedEnv file("SSL_CERT_FILE", certs_.ca);
  ScopedEnv dirs("SSL_CERT_DIR", CaDir());
  using http::testing::LimitedCurl;
  struct Case {
    std::string name;
    CurlCapabilities caps;
    std::string protocol;
  } cases[] = {
      {"libcurl 7.64.1", LimitedCurl(kOldestCurl), kTlsProtocol},
      {"libcurl 7.64.1 without HTTP/2", LimitedCurl(kOldestCurl, CURL_VERSION_HTTP2), "HTTP/1.1"},
      {"without HTTP/2", LimitedCurl(0, CURL_VERSION_HTTP2), "HTTP/1.1"},
      {"pre-request hook refused", LimitedCurl(0, 0, {kOptPrereqFunction}), kTlsProtocol},
      {"TLS hook refused", LimitedCurl(0, 0, {CURLOPT_SSL_CTX_FUNCTION}), kTlsProtocol},
      {"CA directories refused", LimitedCurl(0, 0, {CURLOPT_CAPATH}), kTlsProtocol},
      {"libcurl 7.64.1 on a back end without CA directories or TLS hook",
       LimitedCurl(kOldestCurl, CURL_VERSION_HTTP2, {CURLOPT_CAPATH, CURLOPT_SSL_CTX_FUNCTION}),
       "HTTP/1.1"},
  };
  std::string log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpGetOptions options;
    options.capabilities = c.caps;
    const Fetched got = Fetch(Url(trusted_port_, "/app.dmg"), options);
    ASSERT_EQ(got.RequestError(), "");
    EXPECT_EQ(got.BodyError(), "");
    EXPECT_EQ(got.body, kImage);
    log += c.protocol + " /app.dmg\n";
    EXPECT_EQ(AccessLog(std::count(log.begin(), log.end(), '\n')), log);
  }
}

TEST_F(HttpGetTlsTest, Http2NotFoundReadsLikeHttp1) {
  ScopedEnv file("SSL_CERT_FILE", certs_.ca);
  const Fetched got = Fetch(Url(trusted_port_, "/missing.dmg"));
  EXPECT_EQ(got.RequestError(), "");
  EXPECT_EQ(got.result.status_code, 404);
  EXPECT_EQ(got.result.status_text, "404 Not Found");
  EXPECT_EQ(AccessLog(1), kTlsProtocol + " /missing.dmg\n");
  EXPECT_EQ(got.body, "");
}

TEST_F(HttpGetTlsTest, CertificateNobodyTrustsFails) {
  struct Case {
    std::string name;
    int port;
    std::optional<std::string> cert_file, cert_dir;
    std::vector<int> refused;
  } cases[] = {
      {"self-signed", untrusted_port_, certs_.ca, std::nullopt, {}},
      {"test CA not in the trust store", trusted_port_, std::nullopt, std::nullopt, {}},
      // A back end without CA directories keeps to the system's trust store,
      // which does not hold the test CA: verification stays on.
      {"test CA in a directory that the back end cannot take",
       trusted_port_,
       std::nullopt,
       CaDir(),
       {CURLOPT_CAPATH}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv file("SSL_CERT_FILE", c.cert_file);
    ScopedEnv dirs("SSL_CERT_DIR", c.cert_dir);
    HttpGetOptions options;
    options.capabilities = http::testing::LimitedCurl(0, 0, c.refused);
    const std::string url = Url(c.port, "/app.dmg");
    const Fetched got = Fetch(url, options);
    const std::string message = got.RequestError();
    EXPECT_TRUE(message.starts_with("Get \"" + url + "\": ")) << message;
    EXPECT_NE(message.find("certificate"), std::string::npos) << message;
    EXPECT_EQ(got.body, "");
  }
}

TEST_F(HttpGetTlsTest, RedirectFromHttpsToHttpSendsNoReferer) {
  ScopedEnv file("SSL_CERT_FILE", certs_.ca);
  const Fetched got = Fetch(Url(trusted_port_, "/to-http"));
  ASSERT_EQ(got.RequestError(), "");
  EXPECT_EQ(got.body, kImage);
  const auto requests = plain_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/landed");
  EXPECT_FALSE(requests[0].Has("Referer"));
  EXPECT_EQ(requests[0].Names(),
            (std::vector<std::string>{"accept-encoding", "host", "user-agent"}));
}

TEST_F(HttpGetTlsTest, ProxyReachedOverTlsIsTrustedThroughTheSameVariables) {
  struct Case {
    std::string name;
    std::optional<std::string> cert_file;
    std::optional<std::string> cert_dir;
    bool proxy_trusted;  // the proxy shows a certificate of the test CA
  } cases[] = {
      {"SSL_CERT_FILE", certs_.ca, std::nullopt, true},
      {"SSL_CERT_DIR", std::nullopt, "/nonexistent:" + CaDir(), true},
      {"proxy certificate nobody trusts", certs_.ca, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::testing::TlsProxy proxy(c.proxy_trusted ? certs_.server_cert : certs_.untrusted_cert,
                                  c.proxy_trusted ? certs_.server_key : certs_.untrusted_key);
    ASSERT_TRUE(proxy.ok());
    ScopedEnv file("SSL_CERT_FILE", c.cert_file);
    ScopedEnv dirs("SSL_CERT_DIR", c.cert_dir);
    HttpGetOptions options;
    options.proxies = {.https_proxy = proxy.Url(), .http_proxy = "", .no_proxy = ""};
    const std::string url =
        fmt::format("https://{}:{}/app.dmg", http::testing::kProxiedHost, trusted_port_);

    const Fetched got = Fetch(url, options);

    if (c.proxy_trusted) {
      ASSERT_EQ(got.RequestError(), "");
      EXPECT_EQ(got.BodyError(), "");
      EXPECT_EQ(got.body, kImage);
      EXPECT_EQ(proxy.Targets(), std::vector<std::string>{fmt::format(
                                     "{}:{}", http::testing::kProxiedHost, trusted_port_)});
    } else {
      const std::string message = got.RequestError();
      EXPECT_TRUE(message.starts_with("Get \"" + url + "\": ")) << message;
      EXPECT_NE(message.find("certificate"), std::string::npos) << message;
      EXPECT_TRUE(proxy.Targets().empty());
      EXPECT_EQ(got.body, "");
    }
  }
}

}  // namespace
}  // namespace http
