// A file served with ranges, cut where a test says, for the tests of a
// download that breaks off and goes on.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "http/testing/http_server.h"

namespace http::testing {

inline constexpr size_t kWhole = std::string::npos;

// The file a server holds when it answers a request.
struct File {
  std::string body;
  std::string head;    // further header lines, each ending in "\r\n"
  bool ranges = true;  // Range is answered with a 206 (If-Range allowing)
};

// Answers "/start" with a redirect to "/app.dmg", and the n-th request for
// "/app.dmg" with `files(n)`: from where a Range asks, when the file takes
// ranges and If-Range names its validator, and cut after `cuts[n]` bytes of
// body (kWhole or no entry: none cut). Each answer closes its connection.
HttpServer::Handler Serving(std::function<File(size_t)> files, std::vector<size_t> cuts);
// The same file for every request.
HttpServer::Handler Serving(const File& file, std::vector<size_t> cuts);

}  // namespace http::testing
