#include "download_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "digest/sha256.h"
#include "http_get.h"

extern char** environ;

namespace updater::test_support {

namespace {

bool CanConnect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  Sha256 digest;
  EXPECT_TRUE(digest.Update(bytes).ok());
  return digest.HexDigest().value();
}

std::string Gzip(std::string_view data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string ImageBytes(size_t size) {
  std::string bytes;
  bytes.reserve(size);
  for (size_t i = 0; bytes.size() < size; ++i) bytes += "block " + std::to_string(i) + "\n";
  bytes.resize(size);
  return bytes;
}

std::string Fetched::RequestError() const {
  return result.request_error ? result.request_error->message() : "";
}

std::string Fetched::BodyError() const {
  return result.body_error ? result.body_error->message() : "";
}

Fetched Fetch(const std::string& url, const HttpGetOptions& options) {
  Fetched got;
  got.result = HttpGet(
      url, [](int status) { return status == 200; },
      [&](std::string_view bytes) {
        got.body += bytes;
        return errors::Ok();
      },
      options);
  return got;
}

bool Run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::optional<TestCertificates> MakeTestCertificates(const std::string& dir) {
  TestCertificates c{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key",
                     dir + "/untrusted.pem", dir + "/untrusted.key"};
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  WriteFile(dir + "/server.ext",
            "basicConstraints=CA:FALSE\n"
            "keyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=serverAuth\n"
            "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:" +
                std::string(kProxiedHost) + "\n");
  const std::string quiet = " >/dev/null 2>&1";
  const bool ok =
      Run("openssl req -x509" + ec + " -days 2 -subj '/CN=updater test CA' -keyout '" + dir +
          "/ca.key' -out '" + c.ca +
          "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign" +
          quiet) &&
      Run("openssl req" + ec + " -subj '/CN=127.0.0.1' -keyout '" + c.server_key + "' -out '" +
          dir + "/server.csr'" + quiet) &&
      Run("openssl x509 -req -days 2 -in '" + dir + "/server.csr' -CA '" + c.ca + "' -CAkey '" +
          dir + "/ca.key' -CAcreateserial -extfile '" + dir + "/server.ext' -out '" +
          c.server_cert + "'" + quiet) &&
      Run("openssl req -x509" + ec + " -days 2 -subj '/CN=127.0.0.1' -keyout '" + c.untrusted_key +
          "' -out '" + c.untrusted_cert + "' -addext subjectAltName=IP:127.0.0.1" + quiet);
  if (!ok) return std::nullopt;
  return c;
}

TestNginx::TestNginx(const std::string& dir, const std::string& config, int wait_port) {
  const std::string conf = dir + "/nginx.conf";
  WriteFile(conf, config);
  const std::string error_log = dir + "/nginx-error.log";
  std::vector<std::string> args = {"nginx", "-p", dir, "-e", error_log, "-c", conf};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "nginx", nullptr, nullptr, argv.data(), environ) != 0) return;
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!CanConnect(wait_port)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // it exited: see the error log
      pid_ = -1;
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TestNginx::~TestNginx() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

CurlCapabilities LimitedCurl(unsigned int version, int dropped, std::vector<int> refused) {
  CurlCapabilities caps = CurlCapabilitiesNow();
  if (version != 0) caps.version = version;
  caps.features &= ~dropped;
  caps.refused = std::move(refused);
  return caps;
}

}  // namespace updater::test_support
