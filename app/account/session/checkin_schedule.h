#pragma once
// When the account session checks in next, and what each check-in outcome
// does to the account: the failure count, the status text, whether the
// session ends or its authority is paused.

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/common/signed_exchange.h"
#include "core/checkin/checkin_reply.h"

namespace bw {

inline constexpr std::uint64_t kCheckinInterval = 10;
inline constexpr std::uint64_t kMaxRetryAfter = 86'400;

inline constexpr std::string_view kAccountVerifiedText =
    "Account connection verified. Pricing permissions are checked separately.";
inline constexpr std::string_view kAccountDelayedText =
    "Account connection delayed. Last verified status is retained; pricing is not authorized.";
inline constexpr std::string_view kSignInRequiredText =
    "The account service requires a new sign-in. No automatic pricing was enabled.";
inline constexpr std::string_view kSessionUnverifiedText =
    "Account session could not be verified. Sign in again explicitly; no automatic pricing was enabled.";
inline constexpr std::string_view kReplyUntrustedText =
    "The account reply could not be trusted. Runtime authority is paused while Brackenway retries a fresh signed "
    "account check automatically; sign-in is not required yet.";
inline constexpr std::string_view kSessionEndedText =
    "The server ended or is transferring this session. Sign in again when ready.";
inline constexpr std::string_view kTransferNeedsAttentionText =
    "A session transfer needs attention. Session transfer is unavailable in this release; pricing control remains "
    "paused.";

enum class CheckinReaction : std::uint8_t {
  Verified,                // ready: account-ready set
  TransferNeedsAttention,  // commands or transfers: account-ready stays clear
  SessionEnded,            // ended or transferring, or a refusal: no more check-ins
  Delayed,                 // Unavailable: account-ready cleared, last verified status kept
  AuthorityPaused,         // an untrusted reply: session authority paused
  Nothing,                 // Busy
};

// What the tick does with one outcome. `status_text` is none where the text
// stays as it is (a repeated success, Busy).
struct CheckinStep {
  CheckinReaction reaction = CheckinReaction::Nothing;
  std::optional<std::string_view> status_text;
  std::uint64_t delay_seconds = kCheckinInterval;
};

class CheckinSchedule {
 public:
  // A restored session checks in on the first tick at or after `now`.
  void restore(std::uint64_t now);
  // Due: a session that has not ended and whose next instant has come.
  bool due(std::uint64_t now) const { return !ended_ && now >= next_; }

  // `now` is the clock read again after the exchange; `was_ready` the
  // account-ready flag before it, so that the verified text is set only on
  // the transition. A check-in cut short by a shutdown is never passed here.
  CheckinStep after_success(const VerifiedCheckinReply& reply, bool was_ready, std::uint64_t now);
  CheckinStep after_failure(const SignedExchangeError& error, std::uint64_t now);

  bool ended() const { return ended_; }

 private:
  CheckinStep schedule(CheckinStep step, std::uint64_t now);
  // Counts a retryable failure (saturating) and gives 2^min(n, 6) s.
  std::uint64_t count_failure();

  std::uint32_t failures_ = 0;
  std::uint64_t next_ = 0;
  bool ended_ = true;  // until a session is restored or signed in
};

}  // namespace bw
