// The rental-extension review on the open profile's own records.

#include "app/worker/profile_account_services.h"

#include "app/account/rigs/extension_review.h"
#include "app/account/session/account_session.h"
#include "app/worker/handle_profile.h"
#include "app/worker/public_market_snapshot.h"
#include "core/util/random.h"

namespace bw {

template <class Run>
StorageStatus ProfileAccountServices::run_extension_review(ProfileWorker& worker, ProfileHandle& handle, Run run) {
  if (!worker.shared_status) return storage_error(StorageErrorKind::InvalidRequest);
  account_state_.shared_status = worker.shared_status;
  ExtensionReviewStore store = profile_extension_review_store(handle);
  ExtensionReviewParts parts{account_->session, account_context_of(account_state_), store, system_random(),
                             [this] { refresh_rig_readiness(account_state_); }, {}};
  return run(parts);
}

StorageStatus ProfileAccountServices::check_extension_review(ProfileWorker& worker, OpenedProfile& profile,
                                                             const ReviewRentalExtension& review) {
  auto* held = profile.held();
  if (held == nullptr) return parts_.fallback.extension->check_extension_review(worker, profile, review);
  return run_extension_review(worker, held->handle(), [&](ExtensionReviewParts& parts) {
    return bw::check_extension_review(parts, review.profile_generation, review.rig, review.hours, review.minutes);
  });
}

StorageStatus ProfileAccountServices::cancel_rental_extension_review(ProfileWorker& worker, OpenedProfile& profile,
                                                                     const CancelRentalExtensionReview& cancel) {
  auto* held = profile.held();
  if (held == nullptr) return parts_.fallback.extension->cancel_rental_extension_review(worker, profile, cancel);
  return run_extension_review(worker, held->handle(), [&](ExtensionReviewParts& parts) {
    return bw::cancel_rental_extension_review(parts, cancel.profile_generation, cancel.review_id);
  });
}

}  // namespace bw
