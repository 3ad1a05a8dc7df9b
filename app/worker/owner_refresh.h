#pragma once
// The read-only owner refresh of the worker thread: one paced who-am-I probe
// and one owner-data read, never a write to the marketplace. Pacing never
// blocks here: a wait is shown as text and retried after its time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/interfaces/owner_view.h"
#include "app/interfaces/owner_view.h"
#include "app/worker/profile_worker.h"
#include "app/worker/worker_seams.h"
#include "client/mrr/owner_data.h"
#include "core/util/clock.h"
#include "platform/credentials/credential_document.h"

namespace bw {

// When the next owner refresh may run.
struct OwnerRefreshSchedule {
  enum class State : std::uint8_t { Paced = 0, AwaitingFeed = 1, None = 2 };
  State state = State::None;
  std::uint64_t feed_generation = 0;  // the generation an AwaitingFeed retry expects
  std::optional<std::chrono::nanoseconds> retry_at;  // on the worker's monotonic clock
};

// The named-mutex guards of a reservation; destroying them releases both.
class ReservationGuards {
 public:
  virtual ~ReservationGuards() = default;
};

// One reserved owner read: the selected credentials (wiping storage), the
// probe's nonce, the data read's nonces and the guards.
struct OwnerReadGrant {
  CredentialDocument credentials;
  std::int64_t probe_nonce = 0;
  OwnerDataNonces data_nonces{};
  std::unique_ptr<ReservationGuards> guards;
};

// The paced reservation and the back-off record of the profile's nonce
// store, reached through the profile.
class OwnerReadAccess {
 public:
  virtual ~OwnerReadAccess() = default;
  // Re-admits the profile, reads its selected credentials and reserves the
  // read's nonces; ProviderWait(seconds) while the pacing budget is spent.
  virtual StorageResult<OwnerReadGrant> reserve_owner_read(HandleProfile& profile) = 0;
  virtual StorageStatus record_mrr_backoff(HandleProfile& profile, std::uint64_t seconds) = 0;
  // The same reservation for credentials the owner has just entered and
  // that are not saved yet: their probe and the read after the save.
  virtual StorageResult<OwnerReadGrant> reserve_candidate_read(HandleProfile& profile,
                                                               const CredentialDocument& candidate) {
    (void)profile;
    (void)candidate;
    return Err{StorageError{StorageErrorKind::InvalidRequest}};
  }
  // One more paced read for the credentials of a read under way (a rental
  // page past the reserved nonces), reserved when it is due: its nonce, or
  // ProviderWait(seconds) while the pacing budget is spent.
  virtual StorageResult<std::int64_t> reserve_further_read(HandleProfile& profile,
                                                           const CredentialDocument& credentials) {
    (void)profile;
    (void)credentials;
    return Err{StorageError{StorageErrorKind::InvalidRequest}};
  }
};

// The further reads of one owner read. A reservation that fails ends the
// read, and its failure (a pacing wait among them) is kept here for the
// caller to answer, not shown as the marketplace's.
struct FurtherOwnerReads {
  OwnerReadAccess& access;
  HandleProfile& profile;
  const CredentialDocument& credentials;
  std::optional<StorageError> failure;
  FurtherNonce nonce_source();
};

struct OwnerRefreshContext {
  std::shared_ptr<OwnerViewHolder> view;
  MrrOwnerApi* api = nullptr;
  OwnerReadAccess* access = nullptr;
  const Clock* clock = nullptr;  // dates the read; none: undated
};

// The public feed as a mode-1 retry sees it: its slot byte (0 idle, 1
// stopped, 3 claimed by an owner refresh) and generation; no slot when no
// feed runs.
struct PublicFeedSlot {
  std::shared_ptr<std::atomic<std::uint8_t>> slot;
  std::uint64_t generation = 0;
};

enum class OwnerRefreshMode : std::uint8_t { PacedRetry = 0, FeedIdleRetry = 1, Command = 2 };

inline constexpr std::uint64_t kMinimumMrrBackoffSeconds = 60;

// The schedule retries after `seconds` from `now` and the view says so;
// Overflow when that instant cannot be held.
StorageStatus schedule_paced_retry(OwnerRefreshSchedule& schedule, OwnerViewHolder& view, std::uint64_t seconds,
                                   std::chrono::nanoseconds now);

// Success unless the profile is missing, the reservation fails for another
// reason than pacing, or the back-off cannot be recorded: a refused or
// failed read shows only in the owner view.
StorageStatus refresh_profile_state(ProfileWorker& worker, OwnerRefreshContext& context,
                                    OwnerRefreshSchedule& schedule, HandleProfile* profile, OwnerRefreshMode mode,
                                    std::uint64_t expected_feed_generation, const PublicFeedSlot& feed,
                                    const std::atomic<bool>& stop, std::chrono::nanoseconds now);

}  // namespace bw
