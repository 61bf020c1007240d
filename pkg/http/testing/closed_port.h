// A port on 127.0.0.1 that refuses connections, for tests.
#pragma once

#include "sys/unique_fd.h"

namespace http::testing {

// A port on 127.0.0.1 that refuses connections while the value lives: a
// socket is bound to it and never listens, so nothing else can take it.
class ClosedPort {
 public:
  ClosedPort();
  int port() const { return port_; }

 private:
  sys::UniqueFd fd_;
  int port_ = 0;
};

}  // namespace http::testing
