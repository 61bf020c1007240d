// Where the client's TLS trust comes from. On a Mac, trust is the Keychain's
// (roots that an administrator or a management profile installed included),
// which only the SecureTransport back end consults, and only when no CA file
// is named. The choices are made here, the same on every system, and acted
// on where they apply: the back end is selected on Apple systems alone.
#pragma once

#include <string>
#include <string_view>

namespace http {

// The trust settings of the environment, as OpenSSL itself reads them; a
// variable set to the empty text counts as unset (empty here).
struct TrustEnvironment {
  std::string ca_file;  // SSL_CERT_FILE: its roots alone are trusted
  std::string ca_dirs;  // SSL_CERT_DIR: directories of hashed CA names, ":" between
};

// Reads the variables now.
TrustEnvironment ReadTrustEnvironment();

// Whether to ask libcurl for SecureTransport before its first use:
// `curl_ssl_backend` is CURL_SSL_BACKEND (nullptr when unset), and a back
// end named there is the user's choice, which stands. The empty text counts
// as unset.
bool WantsSecureTransport(const char* curl_ssl_backend);

// Whether the back end in use is SecureTransport, from curl_version_info's
// ssl_version. A libcurl with several back ends names each and puts those
// not in use in parentheses: "SecureTransport (LibreSSL/2.8.3)".
bool RunsSecureTransport(std::string_view ssl_version);

// The CA file that a request names, for the server and a proxy alike.
enum class CaFile {
  kLibraryDefault,   // left as libcurl was built
  kFromEnvironment,  // SSL_CERT_FILE's: its roots alone are trusted
  kNoneSystemTrust,  // none: the chain is evaluated against the system's
                     // trust settings (the Keychain)
};
// `ssl_cert_file` is SSL_CERT_FILE (nullptr when unset; empty counts as
// unset). SecureTransport with a CA file, as Apple's libcurl builds name one
// by default, trusts that file's roots and nothing else, so under it the
// default is cleared.
CaFile CaFileFor(bool secure_transport, const char* ssl_cert_file);

}  // namespace http
