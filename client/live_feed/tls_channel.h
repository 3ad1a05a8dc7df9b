#pragma once
// The TCP and TLS layer under the live feed: a connect bounded in time, a
// TLS client with the HTTPS agent's trust, and a handshake, reads and writes
// on a non-blocking socket that tell a time-out from the end of the stream,
// from a stop and from a failure.

#include <sys/types.h>

#include <atomic>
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

// How long one channel operation may go on. Every turn of its loop reads the
// stop flag and the deadline before it waits, and a single wait is at most
// kMaxSingleWait, so a peer that sends a byte now and then holds the
// operation no longer than the deadline. A wait that passes quietly goes
// round again: a peer more than one wait away still answers in time.
struct IoLimit {
  const std::atomic<bool>* stop = nullptr;  // may be null
  MonotonicInstant deadline;
  const MonotonicClock& clock;
};

// How a channel operation ended. TimedOut: the deadline came before the
// socket became ready.
enum class IoEnd : std::uint8_t { Done, TimedOut, Stopped, EndOfStream, Failed };

// One non-blocking TCP connection and, once started, its TLS client. Closing
// it sends neither a TLS close notification nor anything else.
class TlsChannel {
 public:
  TlsChannel() = default;
  ~TlsChannel();
  TlsChannel(TlsChannel&& other) noexcept;
  TlsChannel& operator=(TlsChannel&& other) noexcept;
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // A connected TCP socket to `address`, or nothing when it refused, failed,
  // was stopped or did not answer by the limit's deadline.
  static std::optional<TlsChannel> connect_tcp(const ResolvedAddress& address, const IoLimit& limit);

  // The TLS client: default versions and ciphers from TLS 1.2 up (as the
  // HTTPS agent), peer and host name verification against the configured
  // roots, SNI = host, no ALPN, no client certificate.
  bool start_tls(const LiveFeedConfig& config, const std::string& host);

  // The TLS handshake, certificate checks included (a refused certificate
  // is Failed).
  IoEnd handshake(const IoLimit& limit);

  // Writes all of `bytes`; Done only when every byte was taken.
  IoEnd write_all(std::string_view bytes, const IoLimit& limit);

  // Up to `max_bytes` plaintext bytes appended to `out` (Done). Bytes already
  // decrypted are returned before the socket is waited on.
  IoEnd read_some(std::string& out, std::size_t max_bytes, const IoLimit& limit);

 private:
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  void close_all() noexcept;
  template <class Call>
  IoEnd drive(Call call, const IoLimit& limit);
  IoEnd await(short events, const IoLimit& limit) const;
};

}  // namespace bw
