#include "app/account/session/checkin_schedule.h"

#include <algorithm>
#include <limits>

#include "core/util/saturating.h"

namespace bw {

void CheckinSchedule::restore(std::uint64_t now) {
  ended_ = false;
  failures_ = 0;
  next_ = now;
}

std::uint64_t CheckinSchedule::count_failure() {
  if (failures_ != std::numeric_limits<std::uint32_t>::max()) ++failures_;
  return std::uint64_t{1} << std::min<std::uint32_t>(failures_, 6);
}

CheckinStep CheckinSchedule::schedule(CheckinStep step, std::uint64_t now) {
  step.delay_seconds = std::max(step.delay_seconds, kCheckinInterval);
  if (step.reaction == CheckinReaction::SessionEnded) ended_ = true;
  // Saturates rather than wrapping to an instant in the past.
  next_ = saturating_add(now, step.delay_seconds);
  return step;
}

CheckinStep CheckinSchedule::after_success(const VerifiedCheckinReply& reply, bool was_ready, std::uint64_t now) {
  failures_ = 0;
  CheckinStep step;
  if (reply.ended_or_transferring) {
    step = {CheckinReaction::SessionEnded, kSessionEndedText, kCheckinInterval};
  } else if (!reply.commands.empty() || !reply.transfers.empty()) {
    step = {CheckinReaction::TransferNeedsAttention, kTransferNeedsAttentionText, kCheckinInterval};
  } else {
    step = {CheckinReaction::Verified, was_ready ? std::nullopt : std::optional(kAccountVerifiedText),
            kCheckinInterval};
  }
  return schedule(step, now);
}

CheckinStep CheckinSchedule::after_failure(const SignedExchangeError& error, std::uint64_t now) {
  const CheckinStep ended_unverified{CheckinReaction::SessionEnded, kSessionUnverifiedText, kCheckinInterval};
  const auto untrusted = [&] {
    return CheckinStep{CheckinReaction::AuthorityPaused, kReplyUntrustedText, count_failure()};
  };
  switch (error.kind) {
    case SignedExchangeErrorKind::Transport:
      switch (error.transport.kind) {
        case TransportErrorKind::Unavailable: {
          const std::uint64_t backoff = count_failure();
          const std::uint64_t hinted = std::min(error.transport.retry_after_seconds, kMaxRetryAfter);
          return schedule({CheckinReaction::Delayed, kAccountDelayedText, std::max(backoff, hinted)}, now);
        }
        case TransportErrorKind::Denied:
          if (error.transport.reason == DenialReason::SessionRejected ||
              error.transport.reason == DenialReason::AccessDenied) {
            return schedule({CheckinReaction::SessionEnded, kSignInRequiredText, kCheckinInterval}, now);
          }
          return schedule(ended_unverified, now);
        case TransportErrorKind::InvalidResponse:
          return schedule(untrusted(), now);
        case TransportErrorKind::InvalidRequest:
        case TransportErrorKind::RedirectRejected:
          return schedule(ended_unverified, now);
      }
      return schedule(ended_unverified, now);
    case SignedExchangeErrorKind::InvalidSignedReply:
      return schedule(untrusted(), now);
    case SignedExchangeErrorKind::Busy:
      return schedule({CheckinReaction::Nothing, std::nullopt, kCheckinInterval}, now);
    case SignedExchangeErrorKind::InvalidLocalState:
    case SignedExchangeErrorKind::Stopped:
      return schedule(ended_unverified, now);
  }
  return schedule(ended_unverified, now);
}

}  // namespace bw
