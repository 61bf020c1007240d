// What the download tests set up around the step: a scoped temporary
// directory, environment variables, test certificates and an nginx server.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace updater::testing {

// A new directory, removed with its contents when the value goes away.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets (or with nullopt unsets) a variable, and puts the old state back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The names in `dir`, sorted.
std::vector<std::string> ListDir(const std::string& dir);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// Runs a shell command line; true when it exits with status 0.
bool Run(const std::string& command);
// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// A CA made for the test, a server certificate for 127.0.0.1 and localhost
// signed by it, and a self-signed one that nothing trusts.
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

}  // namespace updater::testing
