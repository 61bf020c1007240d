#include "http/testing/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "http/testing/send_all.h"
#include "sys/eintr.h"
#include "text/ascii.h"

namespace http::testing {

namespace {

void CloseOnExec(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Waits until `fd` is readable; false when the server stops first.
bool WaitReadable(int fd, int stop_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  while (true) {
    const int n = sys::RetryOnEintr([&] { return ::poll(fds, 2, -1); });
    if (n < 0 || (fds[1].revents & (POLLIN | POLLHUP)) != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

HttpRequest Parse(std::string_view head) {
  HttpRequest request;
  size_t end = head.find("\r\n");
  const std::string_view line = head.substr(0, end);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.find(' ', sp1 + 1);
  request.method = std::string(line.substr(0, sp1));
  request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  while (end != std::string_view::npos && end + 2 < head.size()) {
    const size_t start = end + 2;
    end = head.find("\r\n", start);
    const std::string_view field = head.substr(start, end - start);
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(field.substr(0, colon)), std::string(value));
  }
  return request;
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
  const std::string want = text::AsciiLower(name);
  for (const auto& [n, v] : headers) {
    if (text::AsciiLower(n) == want) return v;
  }
  return {};
}

bool HttpRequest::Has(std::string_view name) const {
  const std::string want = text::AsciiLower(name);
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return text::AsciiLower(h.first) == want; });
}

std::vector<std::string> HttpRequest::Names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(text::AsciiLower(h.first));
  std::sort(names.begin(), names.end());
  return names;
}

std::string Response(std::string_view status, std::string_view body, std::string_view head) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  out += head;
  out += "\r\n";
  out += body;
  return out;
}

struct HttpServer::State {
  Handler handler;
  int listen_fd = -1;
  int stop_read = -1;
  int stop_write = -1;
  int port = 0;
  std::thread acceptor;
  mutable std::mutex mu;
  std::vector<std::thread> connections;  // guarded by mu
  std::vector<HttpRequest> requests;     // guarded by mu

  void Serve(int fd) {
    std::string buffered;
    char chunk[16384];
    while (true) {
      size_t head_end;
      while ((head_end = buffered.find("\r\n\r\n")) == std::string::npos) {
        if (!WaitReadable(fd, stop_read)) return Close(fd);
        const ssize_t n = sys::RetryOnEintr([&] { return ::recv(fd, chunk, sizeof chunk, 0); });
        if (n <= 0) return Close(fd);
        buffered.append(chunk, static_cast<size_t>(n));
      }
      HttpRequest request = Parse(std::string_view(buffered).substr(0, head_end));
      buffered.erase(0, head_end + 4);
      {
        std::lock_guard lock(mu);
        requests.push_back(request);
      }
      const HttpReply reply = handler(request);
      if (!SendAll(fd, reply.bytes)) return Close(fd);
      if (reply.then == HttpReply::Then::kClose) return Close(fd);
      if (reply.then == HttpReply::Then::kHang) {
        // Until the server stops or the client goes away.
        while (WaitReadable(fd, stop_read)) {
          if (::recv(fd, chunk, sizeof chunk, 0) <= 0) break;
        }
        return Close(fd);
      }
    }
  }

  static void Close(int fd) { ::close(fd); }

  void Accept() {
    while (WaitReadable(listen_fd, stop_read)) {
      const int fd = ::accept(listen_fd, nullptr, nullptr);
      if (fd < 0) continue;
      CloseOnExec(fd);
      std::lock_guard lock(mu);
      connections.emplace_back([this, fd] { Serve(fd); });
    }
  }
};

HttpServer::HttpServer(Handler handler) : HttpServer(std::move(handler), "127.0.0.1") {}

HttpServer::HttpServer(Handler handler, const std::string& address)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.handler = std::move(handler);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::abort();
  s.stop_read = pipe_fds[0];
  s.stop_write = pipe_fds[1];
  CloseOnExec(s.stop_read);
  CloseOnExec(s.stop_write);

  sockaddr_storage addr{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    len = sizeof *v6;
  } else {
    std::abort();
  }
  s.listen_fd = ::socket(addr.ss_family, SOCK_STREAM, 0);
  CloseOnExec(s.listen_fd);
  const int one = 1;
  ::setsockopt(s.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(s.listen_fd, 64) != 0) {
    std::abort();
  }
  ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  s.port = ntohs(addr.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  s.acceptor = std::thread([&s] { s.Accept(); });
}

HttpServer::~HttpServer() {
  State& s = *state_;
  (void)::write(s.stop_write, "x", 1);
  s.acceptor.join();
  // No new connection starts once the acceptor is gone.
  for (std::thread& t : s.connections) t.join();
  ::close(s.listen_fd);
  ::close(s.stop_read);
  ::close(s.stop_write);
}

int HttpServer::port() const {
  return state_->port;
}

std::string HttpServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

std::vector<HttpRequest> HttpServer::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

}  // namespace http::testing
