#include "client/live_feed/tls_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace bw {
namespace {

// SIGPIPE is blocked in this thread around a TLS call and a pending one is
// taken away afterwards, so the process's own handling is untouched.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0;
  }
  ~SigpipeBlock() {
    if (!blocked_) return;
    if (!was_pending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool was_pending_ = false;
  bool blocked_ = false;
};

bool load_trust(SSL_CTX* ctx, const LiveFeedConfig& config) {
  if (!config.ca_bundle_pem.empty()) {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    BIO* bio = BIO_new_mem_buf(config.ca_bundle_pem.data(),
                               static_cast<int>(config.ca_bundle_pem.size()));
    if (bio == nullptr) return false;
    std::size_t added = 0;
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      const bool ok = X509_STORE_add_cert(store, certificate) == 1;
      X509_free(certificate);
      if (!ok) {
        BIO_free(bio);
        return false;
      }
      ++added;
    }
    BIO_free(bio);
    ERR_clear_error();  // the end of the PEM text reads as an error
    return added > 0;
  }
  if (!config.ca_bundle_path.empty()) {
    return SSL_CTX_load_verify_locations(ctx, config.ca_bundle_path.c_str(), nullptr) == 1;
  }
  return SSL_CTX_set_default_verify_paths(ctx) == 1;
}

}  // namespace

TlsChannel::~TlsChannel() { close_all(); }

TlsChannel::TlsChannel(TlsChannel&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      ctx_(std::exchange(other.ctx_, nullptr)),
      ssl_(std::exchange(other.ssl_, nullptr)) {}

TlsChannel& TlsChannel::operator=(TlsChannel&& other) noexcept {
  if (this != &other) {
    close_all();
    fd_ = std::exchange(other.fd_, -1);
    ctx_ = std::exchange(other.ctx_, nullptr);
    ssl_ = std::exchange(other.ssl_, nullptr);
  }
  return *this;
}

void TlsChannel::close_all() noexcept {
  // SSL_free without SSL_shutdown: no close notification is sent.
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  if (fd_ >= 0) close(fd_);
  ssl_ = nullptr;
  ctx_ = nullptr;
  fd_ = -1;
}

std::optional<TlsChannel> TlsChannel::connect_tcp(const ResolvedAddress& address, const IoLimit& limit) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (address.ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(address.port);
    std::memcpy(&in6->sin6_addr, address.bytes.data(), 16);
    length = sizeof(sockaddr_in6);
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(address.port);
    std::memcpy(&in4->sin_addr, address.bytes.data(), 4);
    length = sizeof(sockaddr_in);
  }
  TlsChannel channel;
  channel.fd_ = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (channel.fd_ < 0) return std::nullopt;
  if (connect(channel.fd_, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    if (errno != EINPROGRESS) return std::nullopt;
    if (channel.await(POLLOUT, limit) != IoEnd::Done) return std::nullopt;
    int error = 0;
    socklen_t error_length = sizeof(error);
    if (getsockopt(channel.fd_, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0 || error != 0) {
      return std::nullopt;
    }
  }
  // The socket stays non-blocking: every later wait is a poll of its own,
  // bounded by the operation's deadline, never a read the peer can stretch.
  // The feed's frames are small; none should wait for an acknowledgement.
  const int one = 1;
  setsockopt(channel.fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return channel;
}

bool TlsChannel::start_tls(const LiveFeedConfig& config, const std::string& host) {
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (ctx_ == nullptr) return false;
  // The floor is set here as in the HTTPS agent, so a system configuration
  // cannot lower it.
  if (SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION) != 1 || !load_trust(ctx_, config)) {
    ERR_clear_error();
    return false;
  }
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  // A peer that ends the TCP stream without a close notification has ended
  // the stream; frames are self-delimiting, so nothing can be cut unseen.
  SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
  ssl_ = SSL_new(ctx_);
  if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1 ||
      SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
               const_cast<char*>(host.c_str())) != 1 || SSL_set1_host(ssl_, host.c_str()) != 1) {
    ERR_clear_error();
    return false;
  }
  SSL_set_connect_state(ssl_);
  return true;
}

IoEnd TlsChannel::await(short events, const IoLimit& limit) const {
  // A quiet wait is no end of its own: a far peer's answer may take longer
  // than one wait, so only the stop flag and the deadline end the waiting.
  for (;;) {
    if (limit.stop != nullptr && limit.stop->load(std::memory_order_acquire)) return IoEnd::Stopped;
    const MonotonicInstant now = limit.clock();
    if (now >= limit.deadline) return IoEnd::TimedOut;
    // Rounded up, so that a wait never ends just before the deadline and
    // spins through a turn that can only time out.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit.deadline - now);
    const auto wait = std::min<std::chrono::milliseconds>(left, kMaxSingleWait);
    pollfd poll_fd{fd_, events, 0};
    const int ready = poll(&poll_fd, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) return IoEnd::Failed;
    if (ready <= 0) continue;
    // Readiness, an error or a hang-up: the next call tells which.
    if (limit.stop != nullptr && limit.stop->load(std::memory_order_acquire)) return IoEnd::Stopped;
    return IoEnd::Done;
  }
}

// Repeats `call` (one SSL_connect, SSL_write or SSL_read returning its
// count) until it succeeds, waiting between tries for what OpenSSL asked.
template <class Call>
IoEnd TlsChannel::drive(Call call, const IoLimit& limit) {
  if (ssl_ == nullptr) return IoEnd::Failed;
  // OpenSSL writes with send(2), which raises SIGPIPE on a connection the
  // peer closed; a read may answer with a TLS alert or key update.
  SigpipeBlock no_sigpipe;
  for (;;) {
    if (limit.stop != nullptr && limit.stop->load(std::memory_order_acquire)) return IoEnd::Stopped;
    ERR_clear_error();
    errno = 0;
    const int n = call();
    if (n > 0) return IoEnd::Done;
    const int error = SSL_get_error(ssl_, n);
    const int saved_errno = errno;
    ERR_clear_error();
    short events = 0;
    switch (error) {
      case SSL_ERROR_WANT_READ:
        events = POLLIN;
        break;
      case SSL_ERROR_WANT_WRITE:
        events = POLLOUT;
        break;
      case SSL_ERROR_ZERO_RETURN:
        return IoEnd::EndOfStream;
      case SSL_ERROR_SYSCALL:
        if (saved_errno == 0) return IoEnd::EndOfStream;
        if (saved_errno == EINTR) {
          if (limit.clock() >= limit.deadline) return IoEnd::TimedOut;
          continue;
        }
        if (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK) {
          events = POLLIN | POLLOUT;
          break;
        }
        return IoEnd::Failed;
      default:
        return IoEnd::Failed;
    }
    if (const IoEnd waited = await(events, limit); waited != IoEnd::Done) return waited;
  }
}

IoEnd TlsChannel::handshake(const IoLimit& limit) {
  return drive([this] { return SSL_connect(ssl_); }, limit);
}

IoEnd TlsChannel::write_all(std::string_view bytes, const IoLimit& limit) {
  while (!bytes.empty()) {
    int written = 0;
    // A write that must wait is repeated with the same bytes, as OpenSSL
    // requires; without partial writes it then takes them all at once.
    const IoEnd end = drive(
        [&] {
          written = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
          return written;
        },
        limit);
    if (end != IoEnd::Done) return end;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return IoEnd::Done;
}

IoEnd TlsChannel::read_some(std::string& out, std::size_t max_bytes, const IoLimit& limit) {
  char chunk[4096];
  const int want = static_cast<int>(std::min(max_bytes, sizeof(chunk)));
  int got = 0;
  const IoEnd end = drive(
      [&] {
        got = SSL_read(ssl_, chunk, want);
        return got;
      },
      limit);
  if (end == IoEnd::Done) out.append(chunk, static_cast<std::size_t>(got));
  return end;
}

}  // namespace bw
