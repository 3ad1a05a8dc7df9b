/*
 * Closes pending rental extensions that are still merely Prepared as not sent, then resets the rig
 * verification, so that other credentials can be selected afterwards. The generation runs through
 * the whole sequence: a completion is written against the one its predecessor gave, and the last
 * goes back to the caller. The store used here is the extension review store with the reason fixed
 * to BindingChanged.
 */
#include "app/account/rigs/binding_change.h"

#include <string>

#include "app/account/rigs/extension_review.h"
#include "app/account/rigs/rig_verification.h"

namespace bw {

StorageResult<std::uint64_t> close_pending_rental_extensions(AccountSession& session, SharedStatusCell* shared,
                                                             const Clock& clock, ExtensionStore& store,
                                                             std::uint64_t generation) {
  const auto now = clock.unix_seconds();
  if (!now) return storage_error(ProfileError{ProfileErrorKind::Binding});
  BW_TRY(auto pending, store.load_pending());
  for (const PendingExtension& row : pending) {
    if (row.stage != ExtensionStage::Prepared || row.armed_at || row.claimed_at) continue;
    BW_TRY(auto completed, store.complete_not_sent(generation, row, *now));
    generation = completed;
    // Reached once the completion is stored, so a failed write leaves the session's review in
    // place.
    if (session.prepared_review && session.prepared_review->request_id == row.token.request_id) {
      session.prepared_review.reset();
      if (shared == nullptr) continue;
      shared->update([](SharedStatus& s) {
        s.extension_review.reset();
        s.extension_review_message = std::string(kBindingChangedReviewText);
      });
    }
  }
  return generation;
}

ExtensionStore profile_binding_change_store(ProfileHandle& handle) {
  ExtensionReviewStore reviews = profile_extension_review_store(handle);
  ExtensionStore store;
  store.load_pending = std::move(reviews.load_pending);
  // The lambda owns the moved-out function, but that still refers to the profile handle, which
  // must outlive this store.
  store.complete_not_sent = [complete = std::move(reviews.complete)](std::uint64_t generation,
                                                                     const PendingExtension& pending,
                                                                     std::uint64_t now) {
    return complete(generation, pending, ExtensionNotSentReason::BindingChanged, now);
  };
  return store;
}

StorageResult<std::uint64_t> prepare_for_binding_change(AccountSession& session, AccountState& account,
                                                        ProfileHandle& handle, std::uint64_t generation) {
  if (account.clock == nullptr) return storage_error(StorageErrorKind::InvalidRequest);
  ExtensionStore store = profile_binding_change_store(handle);
  BW_TRY(auto closed,
         close_pending_rental_extensions(session, account.shared_status.get(), *account.clock, store, generation));
  // A failed closing returns above, and the verification then stays as it was.
  reset_rig_verification(session, account);
  return closed;
}

}  // namespace bw
