/*
 * Carries one owner refresh from its gates to the text the window shows. refresh_profile_state
 * turns back a call that comes before the retry instant, takes the feed's slot when the mode asks
 * for it, and then has read_owner_data reserve, probe and fetch in that order. Results meet in the
 * shared owner view, whose label is copied to the worker's snapshot on success. A marketplace
 * failure is told in that view and still counts as success, while a storage failure is returned,
 * except a pacing wait, which becomes a new retry instant.
 */
#include "app/worker/owner_refresh.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "app/worker/owner_refresh_view.h"

namespace bw {
namespace {

constexpr std::uint8_t kSlotIdle = 0;
constexpr std::uint8_t kSlotClaimed = 3;

// Holds the feed slot from the claim until the refresh ends.
class SlotClaim {
 public:
  SlotClaim() = default;
  // A copy would set the slot back to idle when destroyed, while the other holder still counts on
  // it.
  SlotClaim(const SlotClaim&) = delete;
  SlotClaim& operator=(const SlotClaim&) = delete;
  ~SlotClaim() { release(); }

  // The exchange succeeds only from idle, so a stopped feed or another refresh's claim keeps its
  // byte. slot_ is set on success alone, which leaves release() nothing to undo after a refusal.
  bool claim(const std::shared_ptr<std::atomic<std::uint8_t>>& slot) {
    std::uint8_t expected = kSlotIdle;
    if (!slot || !slot->compare_exchange_strong(expected, kSlotClaimed)) return false;
    slot_ = slot;
    return true;
  }
  void release() {
    if (!slot_) return;
    std::uint8_t expected = kSlotClaimed;
    // Writes idle only over our own claim, so a byte changed meanwhile survives. The reset then
    // makes the destructor's second release do nothing.
    slot_->compare_exchange_strong(expected, kSlotIdle);
    slot_.reset();
  }

 private:
  std::shared_ptr<std::atomic<std::uint8_t>> slot_;
};

bool carries_retry_delay(MarketplaceErrorKind kind) {
  return kind == MarketplaceErrorKind::RateLimited || kind == MarketplaceErrorKind::Unavailable;
}

// The view says why; only a back-off that cannot be recorded fails.
StorageStatus record_read_failure(OwnerRefreshContext& context, HandleProfile& profile,
                                  const MarketplaceError& error) {
  // Marked before the back-off is written, so the view tells the failure even when the record
  // fails. A requested delay of 15 seconds is recorded as 60, one of 300 as 300.
  mark_owner_refresh_failed(*context.view, error);
  if (!carries_retry_delay(error.kind)) return Ok<StorageError>();
  return context.access->record_mrr_backoff(profile,
                                            std::max(error.retry_after_seconds, kMinimumMrrBackoffSeconds));
}

StorageStatus read_owner_data(OwnerRefreshContext& context, HandleProfile& profile, const std::atomic<bool>& stop) {
  mark_owner_refresh_validating(*context.view);
  BW_TRY(auto grant, context.access->reserve_owner_read(profile));
  // Borrows the grant's credentials, and the nonce source captures this object, so both must stay
  // alive until the fetch returns.
  FurtherOwnerReads further{*context.access, profile, grant.credentials, std::nullopt};
  auto candidate = context.api->probe_mrr_account(grant.credentials, grant.probe_nonce, stop);
  // The fetch consumes the probe's candidate, so a failed probe sends no data read and its error
  // stands for the whole read.
  MrrResult<OwnerData> data = candidate ? context.api->fetch_owner_data(grant.credentials, std::move(*candidate),
                                                                        grant.data_nonces, stop,
                                                                        further.nonce_source())
                                        : MrrResult<OwnerData>{Err{candidate.error()}};
  // No request of this read is left to send, so the guards go now and not at the end of the scope.
  grant.guards.reset();
  // A further page that must wait is paced like the read itself.
  if (!data && further.failure) return Err{*further.failure};
  if (!data) return record_read_failure(context, profile, data.error());
  record_owner_refresh_result(*context.view, *data,
                              context.clock != nullptr ? context.clock->unix_seconds() : std::nullopt);
  return Ok<StorageError>();
}

void show_refresh_text(ProfileWorker& worker, const OwnerRefreshContext& context) {
  worker.snapshot.status_text = read_owner_refresh_text(*context.view);
}

}  // namespace

FurtherNonce FurtherOwnerReads::nonce_source() {
  return [this]() -> MrrResult<std::int64_t> {
    auto reserved = access.reserve_further_read(profile, credentials);
    if (reserved) return *reserved;
    failure = reserved.error();
    // The client can carry only a marketplace error, so Cancelled merely ends the fetch.
    // read_owner_data looks at `failure` first and returns that instead.
    return mrr_fail(MarketplaceErrorKind::Cancelled);
  };
}

StorageStatus schedule_paced_retry(OwnerRefreshSchedule& schedule, OwnerViewHolder& view, std::uint64_t seconds,
                                   std::chrono::nanoseconds now) {
  using Rep = std::chrono::nanoseconds::rep;
  constexpr std::uint64_t kMaxSeconds = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max() / 1'000'000'000);
  const auto limit = std::chrono::nanoseconds::max() - now;
  // The first test, 9,223,372,036 seconds for a 64-bit count, keeps the second one's conversion to
  // nanoseconds from overflowing. A refusal here leaves schedule and view untouched.
  if (seconds > kMaxSeconds || std::chrono::seconds(static_cast<Rep>(seconds)) > limit) {
    return storage_error(ProfileError{ProfileErrorKind::Overflow});
  }
  schedule.retry_at = now + std::chrono::seconds(static_cast<Rep>(seconds));
  schedule.state = OwnerRefreshSchedule::State::Paced;
  mark_owner_refresh_paced(view, seconds);
  return Ok<StorageError>();
}

StorageStatus refresh_profile_state(ProfileWorker& worker, OwnerRefreshContext& context,
                                    OwnerRefreshSchedule& schedule, HandleProfile* profile, OwnerRefreshMode mode,
                                    std::uint64_t expected_feed_generation, const PublicFeedSlot& feed,
                                    const std::atomic<bool>& stop, std::chrono::nanoseconds now) {
  // Holds for every mode, a command included: before the instant no request is sent and the call
  // succeeds with the current text.
  if (schedule.retry_at && now < *schedule.retry_at) {
    show_refresh_text(worker, context);
    return Ok<StorageError>();
  }
  // The old wait is cleared before the attempt, so only a new pacing wait leaves a retry behind.
  schedule.retry_at.reset();
  schedule.state = OwnerRefreshSchedule::State::None;

  SlotClaim claim;
  if (mode == OwnerRefreshMode::FeedIdleRetry &&
      (expected_feed_generation != feed.generation || !claim.claim(feed.slot))) {
    show_refresh_text(worker, context);
    return Ok<StorageError>();
  }
  if (!profile) return storage_error(ProfileError{ProfileErrorKind::Missing});

  StorageStatus result = read_owner_data(context, *profile, stop);
  claim.release();

  if (!result && result.error().kind == StorageErrorKind::Profile &&
      result.error().profile.kind == ProfileErrorKind::ProviderWait) {
    // Counted from the caller's `now`, taken before the read: a wait of 40 seconds at 100 gives a
    // retry at 140. The error is replaced by success unless that instant overflows.
    result = schedule_paced_retry(schedule, *context.view, result.error().profile.seconds, now);
  }
  if (result) show_refresh_text(worker, context);
  return result;
}

}  // namespace bw
