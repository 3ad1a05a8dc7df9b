#pragma once
// A TLS listener on 127.0.0.1 with a port of the system's choosing, and a
// stop pipe that wakes every wait. The test peers (the HTTPS server and the
// scripted WebSocket peer) share it so that they accept, read and stop the
// same way.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "testing/net/test_pki.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace bw::testing {

class LoopbackTlsListener {
 public:
  // Throws std::runtime_error naming `who` when the context or the socket
  // cannot be set up: a test that cannot start its peer must fail loudly.
  LoopbackTlsListener(const TlsIdentity& identity, int backlog, const char* who);
  ~LoopbackTlsListener();
  LoopbackTlsListener(const LoopbackTlsListener&) = delete;
  LoopbackTlsListener& operator=(const LoopbackTlsListener&) = delete;

  std::uint16_t port() const { return port_; }
  SSL_CTX* context() const { return context_; }

  // The next client's descriptor (TCP_NODELAY set), or nothing once stopped.
  std::optional<int> accept_next();
  // Wakes accept_next and every read_more for good.
  void stop();

  // Appends what the client sent next; false at stop, end of stream or error.
  bool read_more(SSL* ssl, int fd, std::string& buffer) const;
  static bool write_all(SSL* ssl, std::string_view bytes);

  // Until `fd` can be read; false at stop.
  bool wait_readable(int fd) const;
  // Writes `bytes` on the raw socket, one byte every `interval`, and calls
  // `sent` after each; false at stop or when the client is gone.
  bool drip(int fd, std::string_view bytes, std::chrono::milliseconds interval,
            const std::function<void()>& sent) const;

 private:
  SSL_CTX* context_ = nullptr;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
};

}  // namespace bw::testing
