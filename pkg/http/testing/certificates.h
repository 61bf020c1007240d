// Test certificates made with the openssl tool: a CA, a server certificate it
// signed and one that nothing trusts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http::testing {

// A name that is never looked up: only a test proxy (TlsProxy) takes a
// client there, to a server on 127.0.0.1.
inline constexpr std::string_view kProxiedHost = "updates.example.invalid";

// A CA made for the test, a server certificate for 127.0.0.1, localhost and
// kProxiedHost signed by it, and a self-signed one that nothing trusts.
struct Certificates {
  std::string ca;           // PEM of the CA
  std::string server_cert;  // chain file for the trusted server
  std::string server_key;
  std::string untrusted_cert;
  std::string untrusted_key;
};
// Creates them in `dir` with the openssl tool; nullopt on failure.
std::optional<Certificates> MakeCertificates(const std::string& dir);

}  // namespace http::testing
