// Sending all of a reply on a socket, for the test servers.
#pragma once

#include <string_view>

namespace http::testing {

// Sends every byte of `bytes` on the socket `fd`, going on after partial and
// interrupted sends. False when the peer is gone or the send fails; a peer
// that went away never raises SIGPIPE where the system can say so per send.
bool SendAll(int fd, std::string_view bytes);

}  // namespace http::testing
