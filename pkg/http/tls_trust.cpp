#include "tls_trust.h"

#include <cstdlib>

namespace http {

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

TrustEnvironment ReadTrustEnvironment() {
  return TrustEnvironment{.ca_file = Variable("SSL_CERT_FILE"),
                          .ca_dirs = Variable("SSL_CERT_DIR")};
}

bool WantsSecureTransport(const char* curl_ssl_backend) {
  return curl_ssl_backend == nullptr || *curl_ssl_backend == '\0';
}

bool RunsSecureTransport(std::string_view ssl_version) {
  // The first name outside parentheses is the back end in use.
  while (!ssl_version.empty()) {
    const size_t blank = ssl_version.find(' ');
    const std::string_view name = ssl_version.substr(0, blank);
    if (!name.empty() && !name.starts_with('(')) {
      return name == "SecureTransport" || name.starts_with("SecureTransport/");
    }
    if (blank == std::string_view::npos) break;
    ssl_version.remove_prefix(blank + 1);
  }
  return false;
}

CaFile CaFileFor(bool secure_transport, const char* ssl_cert_file) {
  if (ssl_cert_file != nullptr && *ssl_cert_file != '\0') return CaFile::kFromEnvironment;
  return secure_transport ? CaFile::kNoneSystemTrust : CaFile::kLibraryDefault;
}

}  // namespace http
