#include "tls_trust.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace http {
namespace {

TEST(WantsSecureTransport, UnlessTheEnvironmentNamesABackEnd) {
  EXPECT_TRUE(WantsSecureTransport(nullptr));
  EXPECT_TRUE(WantsSecureTransport(""));
  EXPECT_FALSE(WantsSecureTransport("openssl"));
  EXPECT_FALSE(WantsSecureTransport("secure-transport"));
}

TEST(RunsSecureTransport, ReadsTheBackEndInUseFromTheVersionText) {
  struct Case {
    const char* ssl_version;
    bool secure_transport;
  } cases[] = {
      // macOS's libcurl, as started and with SecureTransport selected.
      {"(SecureTransport) LibreSSL/2.8.3", false},
      {"SecureTransport (LibreSSL/2.8.3)", true},
      {"(SecureTransport) LibreSSL/3.3.6", false},
      {"SecureTransport (LibreSSL/3.3.6)", true},
      {"LibreSSL/3.3.6 (SecureTransport)", false},
      {"SecureTransport", true},
      {"OpenSSL/3.0.15", false},
      {"OpenSSL/3.0.15 (SecureTransport)", false},
      {"", false},
      {"(SecureTransport)", false},
      {"SecureTransportX", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunsSecureTransport(c.ssl_version), c.secure_transport) << c.ssl_version;
  }
}

TEST(CaFileFor, SslCertFileFirstThenTheSystemsTrustUnderSecureTransport) {
  struct Case {
    bool secure_transport;
    std::optional<std::string> ssl_cert_file;
    CaFile want;
  } cases[] = {
      {true, std::nullopt, CaFile::kNoneSystemTrust},
      {true, "", CaFile::kNoneSystemTrust},
      {true, "/etc/corp/ca.pem", CaFile::kFromEnvironment},
      {false, std::nullopt, CaFile::kLibraryDefault},
      {false, "", CaFile::kLibraryDefault},
      {false, "/etc/corp/ca.pem", CaFile::kFromEnvironment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.secure_transport << " " << c.ssl_cert_file.value_or("-"));
    EXPECT_EQ(CaFileFor(c.secure_transport, c.ssl_cert_file ? c.ssl_cert_file->c_str() : nullptr),
              c.want);
  }
}

}  // namespace
}  // namespace http
