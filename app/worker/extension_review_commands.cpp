// The rental-extension review on the open profile's own records.

#include "app/worker/extension_review_commands.h"

#include "app/account/controller/rig_readiness.h"
#include "app/account/rigs/extension_review.h"
#include "app/account/session/account_session.h"
#include "app/worker/handle_profile.h"
#include "app/worker/open_account_session.h"
#include "core/util/random.h"

namespace bw {

// Both commands pass their step as a callable and get its status back unchanged. The parts live
// only for this one call, so `run` must not keep a reference to them.
template <class Run>
StorageStatus ExtensionReviewCommands::run_extension_review(ProfileWorker& worker, ProfileHandle& handle, Run run) {
  // Without a shared status the command ends here, before the session or the profile's records are
  // touched.
  if (!worker.shared_status) return storage_error(StorageErrorKind::InvalidRequest);
  session_.adopt_status(worker);
  ExtensionReviewStore store = profile_extension_review_store(handle);
  AccountState& state = session_.state();
  // The callback holds the session's own state by reference, so readiness is refreshed in place
  // and not on a copy.
  ExtensionReviewParts parts{session_.runtime().session, account_context_of(state), store, system_random(),
                             [&state] { refresh_rig_readiness(state); }, {}};
  return run(parts);
}

StorageStatus ExtensionReviewCommands::check_extension_review(ProfileWorker& worker, ProfileHandle& profile,
                                                              const ReviewRentalExtension& review) {
  return run_extension_review(worker, profile, [&](ExtensionReviewParts& parts) {
    // The `bw::` is needed: inside the class the plain name finds this method, which hides the
    // free function.
    return bw::check_extension_review(parts, review.profile_generation, review.rig, review.hours, review.minutes);
  });
}

StorageStatus ExtensionReviewCommands::cancel_rental_extension_review(ProfileWorker& worker,
                                                                      ProfileHandle& profile,
                                                                      const CancelRentalExtensionReview& cancel) {
  // The generation and review id go on unchecked; a refusal can only come from the runner or the
  // called function.
  return run_extension_review(worker, profile, [&](ExtensionReviewParts& parts) {
    return bw::cancel_rental_extension_review(parts, cancel.profile_generation, cancel.review_id);
  });
}

}  // namespace bw
