/*
 * Makes one attempt at rotating the live price journal and paces the attempts after a failure. The
 * retry state is asked first, then whether a rotation is due or the profile is stranded, and only
 * then is the journal rotated. Success clears the retry state; failure becomes a sentence for the
 * owner, sets the next wait and is reported only when it differs from the one already kept.
 */
#include "app/pricing/journal_rotation_step.h"

#include <algorithm>
#include <chrono>

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/profile_state.h"

namespace bw {
namespace {

std::string_view failure_cause(const StorageError& error) {
  // Told by the failed call's own error number, never guessed.
  if (is_disk_full(error)) return "the disk that holds the profile is full";
  // The profile error's kind is looked at only for errors of kind Profile.
  if (error.kind != StorageErrorKind::Profile) return "the profile could not be read or written";
  switch (error.profile.kind) {
    case ProfileErrorKind::Io:
    case ProfileErrorKind::Database:
      return "the archive file could not be written and flushed beside the profile";
    case ProfileErrorKind::Conflict:
      return "the archive file's name is taken, or the profile changed while it was written";
    case ProfileErrorKind::Corrupt:
      return "the written archive file did not read back as it was written";
    case ProfileErrorKind::Overflow:
      return "the profile has no archive number or generation left";
    default:
      break;
  }
  return "the profile refused the change";
}

}  // namespace

std::uint64_t JournalRotationRetry::record_failure(std::uint64_t now, std::uint64_t cadence, std::string sentence) {
  const std::uint64_t first = cadence != 0 ? cadence : kRotationRetryFirstWait;
  // A cadence above an hour raises the limit with it: 7200 gives a wait of 7200 after each
  // failure, never less than the cadence.
  const std::uint64_t longest = std::max(first, kRotationRetryLongestWait);
  std::uint64_t wait = first;
  // With a cadence of 300 the waits are 300, 600, 1200, 2400 and then 3600, where 4800 is cut.
  // Stopping at the limit also keeps the doubling from overflowing, however high the count.
  for (std::uint32_t n = 0; n < failures_ && wait < longest; ++n) wait *= 2;
  wait = std::min(wait, longest);
  if (failures_ < UINT32_MAX) ++failures_;
  // Held at the maximum instead of wrapping round to an early time, which would allow the next
  // attempt at once.
  not_before_ = wait > UINT64_MAX - now ? UINT64_MAX : now + wait;
  sentence_ = std::move(sentence);
  return wait;
}

std::uint64_t monotonic_whole_seconds(const Clock& clock) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic()).count();
  // A negative count cast to unsigned would become a huge time.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : std::uint64_t{0};
}

std::string rotation_failure_sentence(const StorageError& error) {
  std::string text = "The finished price changes could not be archived: ";
  text += failure_cause(error);
  text += ". They stay in the live price journal and pricing goes on while it has room; archiving is tried again later.";
  return text;
}

PricingStepResult<RotationAttempt> rotate_journal_when_due(ProfileHandle& handle, const RotationThresholds& thresholds,
                                                           const RotationRetryRoad& road) {
  // Asked before the due check, so a step inside the wait reads nothing from the profile.
  if (road.retry != nullptr && !road.retry->may_attempt(road.now)) return RotationAttempt{};
  const NonceStoreBinding* binding = road.journal_binding ? &*road.journal_binding : nullptr;
  BW_TRY_AS(PricingStepFailure::of, auto due, price_journal_rotation_due(handle, thresholds, binding));
  RotationRoad way = RotationRoad::Ordinary;
  if (!due) {
    // An open execution without the room its reconciliation needs is only
    // freed by the rotation that carries it.
    BW_TRY_AS(PricingStepFailure::of, auto stranded, price_journal_stranded(handle));
    if (!stranded) return RotationAttempt{};
    way = RotationRoad::Carrying;
  }
  BW_TRY_AS(PricingStepFailure::of, auto generation, handle.current_generation());
  auto rotated = rotate_price_journal(handle, generation, way, binding);
  if (rotated) {
    if (road.retry != nullptr) road.retry->record_success();
    return RotationAttempt{true, std::nullopt};
  }
  std::string sentence = rotation_failure_sentence(rotated.error());
  if (road.retry == nullptr) return RotationAttempt{false, std::move(sentence)};
  // Compared before record_failure, which replaces the kept sentence.
  const bool said = road.retry->failure_sentence() == sentence;
  road.retry->record_failure(road.now, road.cadence ? road.cadence() : 0, sentence);
  if (said) return RotationAttempt{};
  return RotationAttempt{false, std::move(sentence)};
}

}  // namespace bw
