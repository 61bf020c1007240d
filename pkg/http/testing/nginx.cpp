#include "download_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

#include "digest/sha256.h"
#include "http_get.h"

extern char** environ;

namespace test_support {

namespace {

// `text` as a JSON string.
std::string Json(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(ch));
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// What nginx_server.py is to serve, in its JSON form.
std::string NginxSetup(const std::vector<NginxServer>& servers, const std::string& access_log) {
  std::string setup = "{\"access_log\": " + Json(access_log) + ", \"servers\": [";
  for (size_t i = 0; i < servers.size(); ++i) {
    const NginxServer& s = servers[i];
    setup += std::string(i == 0 ? "" : ", ") + "{\"root\": " + Json(s.root) +
             ", \"cert\": " + Json(s.cert) + ", \"key\": " + Json(s.key) +
             ", \"http2\": " + (s.http2 ? "true" : "false") + ", \"redirects\": {";
    for (size_t j = 0; j < s.redirects.size(); ++j) {
      setup += std::string(j == 0 ? "" : ", ") + Json(s.redirects[j].first) + ": " +
               Json(s.redirects[j].second);
    }
    setup += "}}";
  }
  return setup + "]}";
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  digest::Sha256 digest;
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

Fetched Fetch(const std::string& url, const http::HttpGetOptions& options) {
  Fetched got;
  got.result = http::HttpGet(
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

ClosedPort::ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  EXPECT_TRUE(fd_.valid());
  EXPECT_EQ(::fcntl(fd_.get(), F_SETFD, FD_CLOEXEC), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  port_ = ntohs(addr.sin_port);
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

TestNginx::TestNginx(const std::string& dir, const std::vector<NginxServer>& servers,
                     const std::string& access_log) {
  sys::UniqueFd input_read, output_read, output_write;
  if (!sys::MakePipe(input_read, input_).ok() || !sys::MakePipe(output_read, output_write).ok()) {
    return;
  }
  // Started by its own first line, as the benchmarks start it.
  std::vector<std::string> args = {UPDATER_NGINX_SERVER, dir, NginxSetup(servers, access_log)};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return;
  pid_t pid = -1;
  const bool started =
      ::posix_spawn_file_actions_adddup2(&actions, input_read.get(), 0) == 0 &&
      ::posix_spawn_file_actions_adddup2(&actions, output_write.get(), 1) == 0 &&
      ::posix_spawn(&pid, UPDATER_NGINX_SERVER, &actions, nullptr, argv.data(), environ) == 0;
  ::posix_spawn_file_actions_destroy(&actions);
  if (!started) return;
  pid_ = pid;
  input_read.Reset();
  output_write.Reset();

  // One line of ports once nginx has taken its configuration; nothing when
  // it did not start (the helper has shown its error log).
  std::string line;
  char ch = 0;
  while (::read(output_read.get(), &ch, 1) == 1 && ch != '\n') line += ch;
  std::istringstream in(line);
  for (int port = 0; in >> port;) ports_.push_back(port);
  if (ports_.size() != servers.size()) {
    input_.Reset();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    ports_.clear();
  }
}

TestNginx::~TestNginx() {
  if (pid_ <= 0) return;
  input_.Reset();
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

http::CurlCapabilities LimitedCurl(unsigned int version, int dropped, std::vector<int> refused) {
  http::CurlCapabilities caps = http::CurlCapabilitiesNow();
  if (version != 0) caps.version = version;
  caps.features &= ~dropped;
  caps.refused = std::move(refused);
  return caps;
}

}  // namespace test_support
