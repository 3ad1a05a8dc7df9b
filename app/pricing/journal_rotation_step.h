#pragma once
// Before a fresh automatic cycle starts, and before a manual Review's first
// pricing request: when the live price journal is due for its rotation (no
// work open, a quarter of a limit passed), it is rotated first. A cycle
// then starts on a later step; the owner sees only that pause.
//
// A rotation that fails is tried again only after a wait: one cadence after
// the first failure, doubling with each failure in a row up to an hour, so
// that a disk without room for a segment is not written, flushed and read
// back on every step. Pricing goes on meanwhile: a rotation starts at a
// quarter of the limits, and the road-room checks stop price changes well
// before a limit is reached. The cause is said once in the status line and
// stays in the readiness summary until a rotation succeeds.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/pricing/pricing_step_result.h"
#include "core/util/clock.h"
#include "profile/nonce_store/nonce_store_binding.h"
#include "profile/operations/archive_space/journal_rotation.h"

namespace bw {

class ProfileHandle;

inline constexpr std::uint64_t kRotationRetryFirstWait = 300;  // when no cadence is saved
inline constexpr std::uint64_t kRotationRetryLongestWait = 3600;

// The retry pacing of the open profile's rotation; monotonic seconds.
class JournalRotationRetry {
 public:
  bool may_attempt(std::uint64_t now) const { return !not_before_ || now >= *not_before_; }
  // Records a failure with the owner's sentence for it and returns the wait
  // chosen; `cadence` of 0 takes the default first wait.
  std::uint64_t record_failure(std::uint64_t now, std::uint64_t cadence, std::string sentence);
  void record_success() { *this = JournalRotationRetry{}; }
  // The sentence of the failure still unresolved; none after a success.
  const std::optional<std::string>& failure_sentence() const { return sentence_; }
  std::optional<std::uint64_t> not_before() const { return not_before_; }

 private:
  friend class JournalRotationRetryTestPeer;

  std::uint32_t failures_ = 0;
  std::optional<std::uint64_t> not_before_;
  std::optional<std::string> sentence_;
};

// "The finished price changes could not be archived: <cause>. ..."
std::string rotation_failure_sentence(const StorageError& error);

struct RotationAttempt {
  bool rotated = false;
  // The failure's sentence when it is new (not the one already said).
  std::optional<std::string> report;
};

// The clock's monotonic reading in whole seconds (0 before its start).
std::uint64_t monotonic_whole_seconds(const Clock& clock);

struct RotationRetryRoad {
  JournalRotationRetry* retry = nullptr;  // none: tried on every call, nothing is kept
  std::uint64_t now = 0;                  // monotonic seconds
  // The saved cadence in seconds (0: none), asked only after a failure.
  std::function<std::uint64_t()> cadence;
  // Starts the price journal of a profile that has none yet (its visits
  // only held), so that its finished exchanges can be sealed; none: such a
  // profile is not rotated.
  std::optional<NonceStoreBinding> journal_binding;
};

// Rotated when due and the retry allows it; a stranded profile (an open
// execution at a limit) takes the rotation that carries its open work, on
// the same retry pacing. A failed rotation is no
// failure of the step: it is paced and said, and the caller goes on.
// Failures of the due check itself are passed on.
PricingStepResult<RotationAttempt> rotate_journal_when_due(ProfileHandle& handle,
                                                           const RotationThresholds& thresholds = RotationThresholds{},
                                                           const RotationRetryRoad& road = RotationRetryRoad{});

}  // namespace bw
