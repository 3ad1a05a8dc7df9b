#pragma once
// The frame every signed exchange with the maker's service runs in: the
// exchange lock is only ever tried, the closed flag and the clock are read
// before anything is sent, the request is checked, the reply is bounded
// before parsing and verified at a second clock reading. The operations of
// the signed service client fill it with their own check, send and verify.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/util/clock.h"
#include "client/transport/service_transport.h"
#include "client/transport/transport_error.h"
#include "core/util/result.h"

namespace bw {

// Replies above this are refused unread, for every signed exchange,
// including pricing recovery.
inline constexpr std::size_t kMaxSignedReplyBytes = 65'536;

enum class SignedExchangeErrorKind : std::uint8_t {
  Transport,           // `transport` holds the error, unchanged
  InvalidSignedReply,  // too large, or it failed verification
  InvalidLocalState,   // the request does not fit the session or clock, or the lock is broken
  Busy,                // another exchange holds the lock; nothing was sent
  Stopped,             // the client is closed
};

struct SignedExchangeError {
  SignedExchangeErrorKind kind = SignedExchangeErrorKind::InvalidLocalState;
  TransportError transport{};
};

template <class T>
using SignedExchangeResult = Result<T, SignedExchangeError>;

// The one-byte exchange lock with its broken marker: a holder that unwinds
// while it holds the lock marks it broken, and it stays so.
class ExchangeLock {
 public:
  class Held {
   public:
    explicit Held(ExchangeLock& lock) : lock_(lock), at_entry_(std::uncaught_exceptions()) {}
    ~Held() {
      if (std::uncaught_exceptions() > at_entry_) lock_.broken_.store(true);
      lock_.mutex_.unlock();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    ExchangeLock& lock_;
    int at_entry_;
  };

  // Never waits.
  std::optional<std::reference_wrapper<ExchangeLock>> try_take() {
    if (!mutex_.try_lock()) return std::nullopt;
    return std::ref(*this);
  }
  bool broken() const { return broken_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
};

struct ExchangeRules {
  bool consult_closed = true;    // the recovery exchange sends even when closed
  bool broken_is_busy = false;   // the recovery exchange reports a broken lock as Busy
  bool verify_at_time = true;    // the recovery reply is verified without a time
};

// `check(now)` decides whether the request may be sent; `send()` posts it;
// `verify(reply, now)` checks the reply (now is the second reading, 0 when
// the rules verify without time).
template <class T, class Check, class Send, class Verify>
SignedExchangeResult<T> run_signed_exchange(ExchangeLock& lock, const std::atomic<bool>& closed,
                                            const Clock& clock, const ExchangeRules& rules, Check check,
                                            Send send, Verify verify) {
  using Kind = SignedExchangeErrorKind;
  auto taken = lock.try_take();
  if (!taken) return Err{SignedExchangeError{Kind::Busy}};
  ExchangeLock::Held held(*taken);
  if (lock.broken()) return Err{SignedExchangeError{rules.broken_is_busy ? Kind::Busy : Kind::InvalidLocalState}};
  if (rules.consult_closed && closed.load()) return Err{SignedExchangeError{Kind::Stopped}};
  const std::optional<std::uint64_t> first = clock.unix_seconds();
  if (!first || !check(*first)) return Err{SignedExchangeError{Kind::InvalidLocalState}};
  Result<ServiceReplyBytes, TransportError> reply = send();
  if (!reply) return Err{SignedExchangeError{Kind::Transport, reply.error()}};
  if (reply->size() > kMaxSignedReplyBytes) return Err{SignedExchangeError{Kind::InvalidSignedReply}};
  if (rules.consult_closed && closed.load()) return Err{SignedExchangeError{Kind::Stopped}};
  std::uint64_t second = 0;
  if (rules.verify_at_time) {
    const std::optional<std::uint64_t> again = clock.unix_seconds();
    if (!again) return Err{SignedExchangeError{Kind::InvalidLocalState}};
    second = *again;
  }
  const std::string_view text(reinterpret_cast<const char*>(reply->data()), reply->size());
  std::optional<T> verified = verify(text, second);
  if (!verified) return Err{SignedExchangeError{Kind::InvalidSignedReply}};
  return std::move(*verified);
}

}  // namespace bw
