#include "http/testing/tls_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "http/testing/send_all.h"
#include "sys/eintr.h"
#include "sys/unique_fd.h"

namespace http::testing {

namespace {

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

sys::UniqueFd TcpSocket() {
  sys::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  if (fd.valid()) ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
  return fd;
}

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

bool SslSendAll(SSL* ssl, std::string_view bytes) {
  return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) ==
         static_cast<int>(bytes.size());
}

}  // namespace

struct TlsProxy::State {
  SSL_CTX* ctx = nullptr;
  bool loaded = false;
  sys::UniqueFd listener;
  sys::UniqueFd stop_read;
  sys::UniqueFd stop_write;
  int port = 0;
  int forward_port = 0;
  std::thread acceptor;
  struct sigaction former_sigpipe {};
  mutable std::mutex mu;
  std::vector<std::string> targets;  // guarded by mu

  // Waits until one of `fds` is readable (or closed); false when the proxy
  // stops first.
  bool Wait(pollfd* fds, nfds_t count) const {
    std::vector<pollfd> all(fds, fds + count);
    all.push_back({stop_read.get(), POLLIN, 0});
    if (sys::RetryOnEintr([&] { return ::poll(all.data(), all.size(), -1); }) < 0) return false;
    for (nfds_t i = 0; i < count; ++i) fds[i].revents = all[i].revents;
    return all.back().revents == 0;
  }

  // Reads decrypted bytes; 0 when nothing came but the connection goes on
  // (a record that held no data), -1 at its end.
  int Read(SSL* ssl, char* buf, int size) const {
    const int n = SSL_read(ssl, buf, size);
    if (n > 0) return n;
    return SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ ? 0 : -1;
  }

  void Serve(int fd) {
    std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(ctx));
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) return;
    if (forward_port != 0) {
      sys::UniqueFd upstream = TcpSocket();
      const sockaddr_in addr = Loopback(forward_port);
      if (::connect(upstream.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return;
      }
      Relay(ssl.get(), fd, upstream.get());
      return;
    }
    char buf[16384];
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd client{fd, POLLIN, 0};
      if (SSL_pending(ssl.get()) == 0 && !Wait(&client, 1)) return;
      const int n = Read(ssl.get(), buf, sizeof buf);
      if (n < 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    // "CONNECT host:port HTTP/1.1"
    const size_t start = head.find(' ') + 1;
    const std::string target = head.substr(start, head.find(' ', start) - start);
    {
      std::lock_guard lock(mu);
      targets.push_back(target);
    }
    sys::UniqueFd upstream = TcpSocket();
    const sockaddr_in addr = Loopback(std::atoi(target.substr(target.rfind(':') + 1).c_str()));
    if (!head.starts_with("CONNECT ") ||
        ::connect(upstream.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      SslSendAll(ssl.get(), "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (!SslSendAll(ssl.get(), "HTTP/1.1 200 Connection established\r\n\r\n")) return;
    Relay(ssl.get(), fd, upstream.get());
  }

  void Relay(SSL* ssl, int fd, int upstream) const {
    char buf[16384];
    for (;;) {
      bool from_client = SSL_pending(ssl) > 0;
      if (!from_client) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {upstream, POLLIN, 0}};
        if (!Wait(fds, 2)) return;
        if (fds[1].revents != 0) {
          const ssize_t n = ::recv(upstream, buf, sizeof buf, 0);
          if (n <= 0 || !SslSendAll(ssl, std::string_view(buf, static_cast<size_t>(n)))) return;
        }
        from_client = fds[0].revents != 0;
      }
      if (!from_client) continue;
      const int n = Read(ssl, buf, sizeof buf);
      if (n < 0 || !SendAll(upstream, std::string_view(buf, static_cast<size_t>(n)))) return;
    }
  }

  void Accept() {
    for (;;) {
      pollfd listening{listener.get(), POLLIN, 0};
      if (!Wait(&listening, 1)) return;
      sys::UniqueFd fd(::accept(listener.get(), nullptr, nullptr));
      if (!fd.valid()) continue;
      ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
      // One connection at a time is all the tests ask for.
      Serve(fd.get());
    }
  }
};

TlsProxy::TlsProxy(const std::string& cert_file, const std::string& key_file, int forward_port)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.forward_port = forward_port;
  // A client that gives up on the handshake or the tunnel must not end the
  // test process when the proxy writes to it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &s.former_sigpipe);
  s.ctx = SSL_CTX_new(TLS_server_method());
  if (s.ctx == nullptr) std::abort();
  // A record without data (a key update, say) must not hold a read that
  // the other direction waits on.
  SSL_CTX_clear_mode(s.ctx, SSL_MODE_AUTO_RETRY);
  s.loaded = SSL_CTX_use_certificate_chain_file(s.ctx, cert_file.c_str()) == 1 &&
             SSL_CTX_use_PrivateKey_file(s.ctx, key_file.c_str(), SSL_FILETYPE_PEM) == 1;

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::abort();
  s.stop_read.Reset(pipe_fds[0]);
  s.stop_write.Reset(pipe_fds[1]);
  ::fcntl(pipe_fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(pipe_fds[1], F_SETFD, FD_CLOEXEC);
  s.listener = TcpSocket();
  sockaddr_in addr = Loopback(0);
  if (::bind(s.listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.listener.get(), 16) != 0) {
    std::abort();
  }
  socklen_t len = sizeof addr;
  ::getsockname(s.listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  s.port = ntohs(addr.sin_port);
  s.acceptor = std::thread([&s] { s.Accept(); });
}

TlsProxy::~TlsProxy() {
  State& s = *state_;
  (void)::write(s.stop_write.get(), "x", 1);
  s.acceptor.join();
  SSL_CTX_free(s.ctx);
  ::sigaction(SIGPIPE, &s.former_sigpipe, nullptr);
}

bool TlsProxy::ok() const {
  return state_->loaded;
}

std::string TlsProxy::Url() const {
  return "https://127.0.0.1:" + std::to_string(state_->port);
}

std::vector<std::string> TlsProxy::Targets() const {
  std::lock_guard lock(state_->mu);
  return state_->targets;
}

}  // namespace http::testing
