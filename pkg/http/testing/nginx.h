// What the HTTP client's tests and the download step's set up, on the
// shared test helpers: coded bodies, GETs into memory, test certificates and
// an nginx server.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "curl_capabilities.h"
#include "http_get.h"
#include "sys/unique_fd.h"
#include "testing/test_support.h"

namespace test_support {

// The SHA-256 of `bytes` in lower-case hex, through the updater's own digest.
std::string Sha256Hex(std::string_view bytes);
// `data` as one gzip member.
std::string Gzip(std::string_view data);
// `size` bytes that compress well but are not all alike.
std::string ImageBytes(size_t size);
// Runs a shell command line; true when it exits with status 0.
bool Run(const std::string& command);

// A port on 127.0.0.1 that refuses connections while the value lives: a
// socket is bound to it and never listens, so nothing else can take it.
class ClosedPort {
 public:
  ClosedPort();
  int port() const { return port_; }

 private:
  sys::UniqueFd fd_;
  int port_ = 0;
};

// What a GET came to, with the body as its sink received it.
struct Fetched {
  http::HttpGetResult result;
  std::string body;
  // The texts of the result's errors, empty where there is none.
  std::string RequestError() const;
  std::string BodyError() const;
};
// A GET of `url` into memory that wants the body of a 200 response only, as
// the download step does.
Fetched Fetch(const std::string& url, const http::HttpGetOptions& options = {});

// A name that is never looked up: only a test proxy (TestTlsProxy) takes a
// client there, to a server on 127.0.0.1.
inline constexpr std::string_view kProxiedHost = "updates.example.invalid";

// A CA made for the test, a server certificate for 127.0.0.1, localhost and
// kProxiedHost signed by it, and a self-signed one that nothing trusts.
struct TestCertificates {
  std::string ca;           // PEM of the CA
  std::string server_cert;  // chain file for the trusted server
  std::string server_key;
  std::string untrusted_cert;
  std::string untrusted_key;
};
// Creates them in `dir` with the openssl tool; nullopt on failure.
std::optional<TestCertificates> MakeTestCertificates(const std::string& dir);

// One server of a TestNginx.
struct NginxServer {
  std::string root;
  std::string cert, key;  // a certificate chain and its key make it a TLS server
  bool http2 = false;
  // Exact paths answered with a 302 to an address.
  std::vector<std::pair<std::string, std::string>> redirects;
};

// nginx on 127.0.0.1 serving `servers`, started by the helper that the
// benchmarks share (tools/testbed/nginx_server.py), which binds each port
// itself and hands it over, with nginx's files in `dir` (nginx-error.log
// among them) and each request logged to `access_log` as "PROTOCOL TARGET"
// when that is given; stopped when the value goes away.
class TestNginx {
 public:
  TestNginx(const std::string& dir, const std::vector<NginxServer>& servers,
            const std::string& access_log = "");
  ~TestNginx();
  TestNginx(const TestNginx&) = delete;
  TestNginx& operator=(const TestNginx&) = delete;
  bool running() const { return pid_ > 0; }
  // The servers' ports, in their order.
  const std::vector<int>& ports() const { return ports_; }

 private:
  pid_t pid_ = -1;       // the helper's
  sys::UniqueFd input_;  // the helper stops nginx once this is closed
  std::vector<int> ports_;
};

// The loaded libcurl's capabilities, changed into those of an older or a
// more limited one: `version` (when not 0) in place of its own, less the
// `dropped` feature bits, with the `refused` options refused.
http::CurlCapabilities LimitedCurl(unsigned int version, int dropped = 0,
                                   std::vector<int> refused = {});

}  // namespace test_support
