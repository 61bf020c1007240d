#include "http/testing/certificates.h"

#include "fs/testing/files.h"
#include "sys/testing/run.h"

namespace http::testing {

std::optional<Certificates> MakeCertificates(const std::string& dir) {
  Certificates c{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key", dir + "/untrusted.pem",
                 dir + "/untrusted.key"};
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  fs::testing::WriteFile(dir + "/server.ext",
                         "basicConstraints=CA:FALSE\n"
                         "keyUsage=critical,digitalSignature\n"
                         "extendedKeyUsage=serverAuth\n"
                         "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:" +
                             std::string(kProxiedHost) + "\n");
  const std::string quiet = " >/dev/null 2>&1";
  const bool ok =
      sys::testing::Run(
          "openssl req -x509" + ec + " -days 2 -subj '/CN=updater test CA' -keyout '" + dir +
          "/ca.key' -out '" + c.ca +
          "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign" +
          quiet) &&
      sys::testing::Run("openssl req" + ec + " -subj '/CN=127.0.0.1' -keyout '" + c.server_key +
                        "' -out '" + dir + "/server.csr'" + quiet) &&
      sys::testing::Run("openssl x509 -req -days 2 -in '" + dir + "/server.csr' -CA '" + c.ca +
                        "' -CAkey '" + dir + "/ca.key' -CAcreateserial -extfile '" + dir +
                        "/server.ext' -out '" + c.server_cert + "'" + quiet) &&
      sys::testing::Run("openssl req -x509" + ec + " -days 2 -subj '/CN=127.0.0.1' -keyout '" +
                        c.untrusted_key + "' -out '" + c.untrusted_cert +
                        "' -addext subjectAltName=IP:127.0.0.1" + quiet);
  if (!ok) return std::nullopt;
  return c;
}

}  // namespace http::testing
