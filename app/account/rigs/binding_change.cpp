#include "app/account/rigs/binding_change.h"

#include <string>

namespace bw {

StorageResult<std::uint64_t> close_pending_rental_extensions(AccountSession& session, SharedStatusCell& shared,
                                                             const Clock& clock, ExtensionStore& store,
                                                             std::uint64_t generation) {
  const auto now = clock.unix_seconds();
  if (!now) return storage_error(ProfileError{ProfileErrorKind::Binding});
  auto pending = store.load_pending();
  if (!pending) return Err{pending.error()};
  for (const PendingExtension& row : *pending) {
    if (row.stage != ExtensionStage::Prepared || row.armed_at || row.claimed_at) continue;
    auto completed = store.complete_not_sent(generation, row, *now);
    if (!completed) return Err{completed.error()};
    generation = *completed;
    if (session.prepared_review && session.prepared_review->request_id == row.token.request_id) {
      session.prepared_review.reset();
      shared.update([](SharedStatus& s) {
        s.extension_review.reset();
        s.extension_review_message = std::string(kBindingChangedReviewText);
      });
    }
  }
  return generation;
}

}  // namespace bw
