#include "app/account/rigs/binding_change.h"

#include <string>

namespace bw {

ExtensionStore profile_extension_store(ProfileHandle& handle, const Ed25519KeyPair& signing_key) {
  ExtensionStore store;
  store.load_pending = [&handle] { return load_pending_rental_extensions(handle); };
  store.complete_not_sent = [&handle, &signing_key](std::uint64_t generation, const PendingExtension& pending,
                                                    std::uint64_t now) -> StorageResult<std::uint64_t> {
    auto state = record_rental_extension_completion(handle, generation, pending,
                                                    ExtensionNotSentReason::BindingChanged, now, signing_key);
    if (!state) return Err{state.error()};
    return state->snapshot.generation;
  };
  return store;
}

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
