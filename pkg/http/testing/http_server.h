// A programmable HTTP/1.1 server on 127.0.0.1 for tests: each request is
// answered with the raw bytes a handler returns, so a test decides status
// lines, heads, bodies and when the connection breaks or hangs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http::testing {

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order

  // The value of the first header `name` (any case), empty when absent.
  std::string Header(std::string_view name) const;
  bool Has(std::string_view name) const;
  // The header names in lower case, sorted.
  std::vector<std::string> Names() const;
};

struct HttpReply {
  enum class Then {
    kKeepOpen,  // wait for the next request on the connection
    kClose,     // close the connection
    kHang,      // send nothing more and keep the connection open until the server stops
  };
  std::string bytes;  // sent as they are
  Then then = Then::kKeepOpen;
};

// "HTTP/1.1 <status>\r\nContent-Length: <n>\r\n<head>\r\n<body>": `head` holds
// further header lines, each ending in "\r\n".
std::string Response(std::string_view status, std::string_view body, std::string_view head = "");

class HttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  explicit HttpServer(Handler handler);
  // On `address`, an IPv4 or IPv6 address of this machine ("127.0.0.2",
  // "::1"), in place of 127.0.0.1.
  HttpServer(Handler handler, const std::string& address);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port><path>", whatever the address listened on
  std::string Url(std::string_view path) const;
  // The requests received so far.
  std::vector<HttpRequest> Requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace http::testing
