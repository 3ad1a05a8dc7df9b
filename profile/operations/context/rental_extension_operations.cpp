/*
 * Records, lists and closes rental-extension requests through the profile handle. Recording and
 * closing both load the verifier from the current profile, build a signed record and then commit
 * it against the expected generation, so a failure while building changes nothing. Listing works
 * on the loaded state alone and writes nothing.
 */
#include "profile/operations/context/rental_extension_operations.h"

#include <algorithm>
#include <utility>

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/mutation/profile_mutation.h"
#include "profile/side_records/rental_extension_pending.h"

namespace bw {
namespace {

StorageResult<InstallationVerifier> profile_verifier(ProfileHandle& handle) {
  BW_TRY(auto state, handle.read_profile_snapshot());
  BW_TRY_AS(storage_error, auto verifier, load_installation_verifier(state.snapshot.document.identity));
  return verifier;
}

}  // namespace

StorageResult<RecordedRentalExtension> record_rental_extension_pending(ProfileHandle& handle,
                                                                       std::uint64_t expected_generation,
                                                                       const ReviewToken& token,
                                                                       const Ed25519KeyPair& signing_key) {
  BW_TRY(auto verifier, profile_verifier(handle));
  BW_TRY_AS(storage_error, auto pending, make_rental_extension_pending(token, signing_key, verifier));
  // `pending` is copied into the mutation because it is also returned next to the committed state.
  BW_TRY(auto committed,
         handle.commit_profile_mutation(expected_generation, ProfileMutation{RecordRentalExtension{pending}}));
  return RecordedRentalExtension{std::move(committed), std::move(pending)};
}

StorageResult<std::vector<PendingExtension>> load_pending_rental_extensions(ProfileHandle& handle) {
  BW_TRY(auto state, handle.read_profile_snapshot());
  std::vector<PendingExtension> open = std::move(state.rental_extensions);
  // Sorts the list moved out of the loaded state; entries with equal request ids would keep their
  // loaded order.
  std::stable_sort(open.begin(), open.end(), [](const PendingExtension& a, const PendingExtension& b) {
    return a.token.request_id < b.token.request_id;
  });
  return open;
}

StorageResult<ProfileState> record_rental_extension_completion(ProfileHandle& handle,
                                                               std::uint64_t expected_generation,
                                                               const PendingExtension& pending,
                                                               ExtensionNotSentReason reason, std::uint64_t now,
                                                               const Ed25519KeyPair& signing_key) {
  // Both halves are required: a request that already carries a provider nonce can't be recorded as
  // not sent, even while its stage is still Prepared.
  const bool prepared = pending.stage == ExtensionStage::Prepared && !pending.provider_nonce;
  // Only the Expired reason depends on the clock. With an expiry of 2000, Expired is refused at
  // 1999 and accepted at 2000; other reasons pass at either time.
  const bool timely = reason != ExtensionNotSentReason::Expired || now >= pending.token.expires_at;
  if (!prepared || !timely) return storage_error(ProfileError{ProfileErrorKind::Binding});
  BW_TRY(auto verifier, profile_verifier(handle));
  BW_TRY_AS(storage_error, auto completed, make_rental_extension_completion(pending, ExtensionOutcome{ExtensionNotSent{reason}}, now,
                                                                            signing_key, verifier));
  // The pending entry travels with its completion, so the mutation has both the request being
  // closed and the record that closes it.
  return handle.commit_profile_mutation(
      expected_generation, ProfileMutation{CompleteRentalExtension{pending, std::move(completed)}});
}

}  // namespace bw
