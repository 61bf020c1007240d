// A proxy on 127.0.0.1 that clients reach over TLS and ask, with CONNECT,
// for a tunnel, for tests. Every tunnel leads to 127.0.0.1 at the port asked
// for, whatever the host, so an address with a name that is never looked up
// can go through it to a local server.
//
// Made with a port to forward to, it is a TLS front instead: no CONNECT, each
// connection's bytes go straight to that port on 127.0.0.1 and back, so a
// plain test server answers https requests, down to where it cuts them.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace http::testing {

class TlsProxy {
 public:
  // Presents the certificate chain in `cert_file` with the key in `key_file`;
  // forwards to `forward_port` when it is not 0.
  TlsProxy(const std::string& cert_file, const std::string& key_file, int forward_port = 0);
  ~TlsProxy();
  TlsProxy(const TlsProxy&) = delete;
  TlsProxy& operator=(const TlsProxy&) = delete;

  // False when the certificate or the key could not be loaded.
  bool ok() const;
  // "https://127.0.0.1:<port>"
  std::string Url() const;
  // The targets of the tunnels set up so far ("host:port"), in order.
  std::vector<std::string> Targets() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace http::testing
