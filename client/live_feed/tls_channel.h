#pragma once
// The TCP and TLS layer under the live feed: a connect bounded in time, the
// socket time-outs, a TLS client with the HTTPS agent's trust, and reads and
// writes that tell a time-out from the end of the stream and from a failure.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "client/live_feed/live_feed_session.h"
#include "client/live_feed/nslookup_output.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace bw {

inline constexpr auto kMaxSingleWait = std::chrono::milliseconds(250);

// One TCP connection and, once started, its TLS client. Closing it sends
// neither a TLS close notification nor anything else.
class TlsChannel {
 public:
  TlsChannel() = default;
  ~TlsChannel();
  TlsChannel(TlsChannel&& other) noexcept;
  TlsChannel& operator=(TlsChannel&& other) noexcept;
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // A connected TCP socket to `address`, or nothing when it refused, failed
  // or did not answer within `timeout`.
  static std::optional<TlsChannel> connect_tcp(const ResolvedAddress& address,
                                               std::chrono::milliseconds timeout);

  // Receive and send time-outs of the socket; false when they cannot be set.
  bool set_timeouts(std::chrono::milliseconds timeout);
  bool set_receive_timeout(std::chrono::milliseconds timeout);

  // The TLS client: default versions and ciphers from TLS 1.2 up (as the
  // HTTPS agent), peer and host name verification against the configured
  // roots, SNI = host, no ALPN, no client certificate.
  bool start_tls(const LiveFeedConfig& config, const std::string& host);

  // Writes all of `bytes` (the handshake runs inside the first write);
  // repeats writes interrupted by the system; false on any other failure,
  // a time-out included.
  bool write_all(std::string_view bytes);

  enum class ReadEnd : std::uint8_t { Data, TimedOut, EndOfStream, Failed };
  // Up to `limit` plaintext bytes appended to `out`.
  ReadEnd read_some(std::string& out, std::size_t limit);

 private:
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  void close_all() noexcept;
};

}  // namespace bw
