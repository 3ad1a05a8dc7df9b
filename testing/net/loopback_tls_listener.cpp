/*
 * Sets up a TLS endpoint on the loopback address and lets a stop pipe interrupt every poll made
 * here. The constructor acquires the context, the pipe and the socket in that order. accept_next
 * then hands out raw descriptors for the caller to close, and the caller builds its own SSL object
 * from the shared context. The byte that stop writes is never read back, so the pipe stays
 * readable and later waits end at once too.
 */
#include "testing/net/loopback_tls_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

namespace bw::testing {

LoopbackTlsListener::LoopbackTlsListener(const TlsIdentity& identity, int backlog, const char* who) {
  // A client that leaves mid-reply must not kill the test process.
  std::signal(SIGPIPE, SIG_IGN);
  context_ = SSL_CTX_new(TLS_server_method());
  if (context_ == nullptr || SSL_CTX_use_certificate(context_, identity.certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context_, identity.key.get()) != 1) {
    // A constructor that throws never runs its destructor, so each failure path here releases by
    // hand what it has acquired so far.
    if (context_ != nullptr) SSL_CTX_free(context_);
    throw std::runtime_error(std::string(who) + ": TLS context");
  }
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    SSL_CTX_free(context_);
    throw std::runtime_error(std::string(who) + ": pipe");
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listen_fd_ < 0 ||
      bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listen_fd_, backlog) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listen_fd_ >= 0) close(listen_fd_);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
    SSL_CTX_free(context_);
    throw std::runtime_error(std::string(who) + ": listen");
  }
  // Binding to port 0 let the kernel choose; getsockname has since put the chosen port into
  // `address`, in network byte order.
  port_ = ntohs(address.sin_port);
}

LoopbackTlsListener::~LoopbackTlsListener() {
  close(listen_fd_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
  SSL_CTX_free(context_);
}

void LoopbackTlsListener::stop() {
  const char stop = 's';
  [[maybe_unused]] const ssize_t ignored = write(stop_pipe_[1], &stop, 1);
}

std::optional<int> LoopbackTlsListener::accept_next() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // Stop is tested before the listener, so a client still waiting in the backlog is not accepted
    // when both are ready.
    if ((fds[1].revents & POLLIN) != 0) return std::nullopt;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Small writes (session tickets, then the reply) must not wait for
    // delayed acknowledgements.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
  }
}

bool LoopbackTlsListener::read_more(SSL* ssl, int fd, std::string& buffer) const {
  // Poll cannot see bytes that OpenSSL has already decrypted: with 100 bytes pending and a quiet
  // socket, it would wait for input that is already here.
  if (SSL_pending(ssl) == 0) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) return false;
  }
  char chunk[16384];
  const int n = SSL_read(ssl, chunk, sizeof(chunk));
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

bool LoopbackTlsListener::wait_readable(int fd) const {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if ((fds[1].revents & POLLIN) != 0) return false;
    // Any event counts, not just POLLIN, so a hang-up or an error ends the wait instead of
    // spinning the loop.
    if (fds[0].revents != 0) return true;
  }
}

bool LoopbackTlsListener::drip(int fd, std::string_view bytes, std::chrono::milliseconds interval,
                               const std::function<void()>& sent) const {
  for (const char byte : bytes) {
    if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return false;
    sent();
    // The pause is the peer's pace; a stop cuts it short.
    pollfd stop{stop_pipe_[0], POLLIN, 0};
    // Poll doubles as the sleep: 0 means the interval passed without a stop. It also follows the
    // last byte, so 3 bytes at 10 ms take about 30 ms.
    if (poll(&stop, 1, static_cast<int>(interval.count())) != 0) return false;
  }
  return true;
}

bool LoopbackTlsListener::write_all(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    // The cap keeps the size within int and each write within the plaintext limit of one TLS
    // record: 40000 bytes go out as 16384, 16384 and 7232.
    const int n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 16384)));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace bw::testing
