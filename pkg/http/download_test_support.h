// What the HTTP client's tests and the download step's set up, on the
// shared test helpers: coded bodies, GETs into memory, test certificates and
// an nginx server.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "curl_capabilities.h"
#include "http_get.h"
#include "testing/test_support.h"

namespace updater::test_support {

// The SHA-256 of `bytes` in lower-case hex, through the updater's own digest.
std::string Sha256Hex(std::string_view bytes);
// `data` as one gzip member.
std::string Gzip(std::string_view data);
// `size` bytes that compress well but are not all alike.
std::string ImageBytes(size_t size);
// Runs a shell command line; true when it exits with status 0.
bool Run(const std::string& command);
// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// What a GET came to, with the body as its sink received it.
struct Fetched {
  HttpGetResult result;
  std::string body;
  // The texts of the result's errors, empty where there is none.
  std::string RequestError() const;
  std::string BodyError() const;
};
// A GET of `url` into memory that wants the body of a 200 response only, as
// the download step does.
Fetched Fetch(const std::string& url, const HttpGetOptions& options = {});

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

// nginx started in the foreground with `config` (a whole nginx.conf) in
// `dir`, stopped when the value goes away.
class TestNginx {
 public:
  TestNginx(const std::string& dir, const std::string& config, int wait_port);
  ~TestNginx();
  TestNginx(const TestNginx&) = delete;
  TestNginx& operator=(const TestNginx&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The loaded libcurl's capabilities, changed into those of an older or a
// more limited one: `version` (when not 0) in place of its own, less the
// `dropped` feature bits, with the `refused` options refused.
CurlCapabilities LimitedCurl(unsigned int version, int dropped = 0, std::vector<int> refused = {});

}  // namespace updater::test_support
