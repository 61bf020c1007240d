// nginx on 127.0.0.1 for tests, started by the helper that the benchmarks
// share (tools/testbed/nginx_server.py).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "sys/unique_fd.h"

namespace http::testing {

// One server of an Nginx.
struct NginxServer {
  std::string root;
  std::string cert, key;  // a certificate chain and its key make it a TLS server
  bool http2 = false;
  // Exact paths answered with a 302 to an address.
  std::vector<std::pair<std::string, std::string>> redirects;
};

// nginx on 127.0.0.1 serving `servers`, started by the helper that the
// benchmarks share (tools/testbed/nginx_server.py), which binds each port
// itself and hands it over, with nginx's files in `dir` (nginx-error.log
// among them) and each request logged to `access_log` as "PROTOCOL TARGET"
// when that is given; stopped when the value goes away.
class Nginx {
 public:
  Nginx(const std::string& dir, const std::vector<NginxServer>& servers,
        const std::string& access_log = "");
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;
  bool running() const { return pid_ > 0; }
  // The servers' ports, in their order.
  const std::vector<int>& ports() const { return ports_; }

 private:
  pid_t pid_ = -1;       // the helper's
  sys::UniqueFd input_;  // the helper stops nginx once this is closed
  std::vector<int> ports_;
};

}  // namespace http::testing
