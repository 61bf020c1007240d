#include "http/testing/ranged_file.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

namespace http::testing {

HttpServer::Handler Serving(std::function<File(size_t)> files, std::vector<size_t> cuts) {
  auto answered = std::make_shared<size_t>(0);
  return [=](const HttpRequest& request) {
    if (request.target == "/start") {
      return HttpReply{"HTTP/1.1 302 Found\r\nLocation: /app.dmg\r\nContent-Length: 0\r\n\r\n",
                       HttpReply::Then::kClose};
    }
    const size_t n = (*answered)++;
    const File file = files(n);
    const std::string range = request.Header("Range");
    const std::string if_range = request.Header("If-Range");
    std::string status = "200 OK";
    std::string head = file.head;
    size_t from = 0;
    if (file.ranges && range.starts_with("bytes=") && range.ends_with("-") &&
        (if_range.empty() || file.head.find(if_range) != std::string::npos)) {
      from = std::stoul(range.substr(6));
      status = "206 Partial Content";
      head += fmt::format("Content-Range: bytes {}-{}/{}\r\n", from, file.body.size() - 1,
                          file.body.size());
    }
    const std::string rest = file.body.substr(from);
    const size_t cut = n < cuts.size() ? cuts[n] : kWhole;
    return HttpReply{fmt::format("HTTP/1.1 {}\r\nContent-Length: {}\r\n{}\r\n{}", status,
                                 rest.size(), head, rest.substr(0, cut)),
                     HttpReply::Then::kClose};
  };
}

HttpServer::Handler Serving(const File& file, std::vector<size_t> cuts) {
  return Serving([file](size_t) { return file; }, std::move(cuts));
}

}  // namespace http::testing
