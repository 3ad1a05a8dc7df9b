/*
 * Checks the arguments of a keyed reservation, runs the pacing pass and repacks its grant as a
 * reservation that owns the nonces and both lock guards.
 */
#include "profile/nonce_store/send_reservation.h"

#include "core/util/hex.h"
#include "profile/nonce_store/nonce_identity.h"
#include "profile/nonce_store/nonce_store.h"

namespace bw {

namespace {

ProfileResult<SendReservation> reserve(NonceStore& store, PacingRequest request) {
  BW_TRY(auto grant, run_keyed_pass(store, request));
  // The key is stored with the reservation because the claim compares it with its own handle's
  // key.
  return SendReservation{std::move(grant.id), store.k, grant.issued_at,
                         std::move(grant.locks.store_guard), std::move(grant.locks.key_guard),
                         std::move(grant.nonces)};
}

}  // namespace

ProfileResult<SendReservation> reserve_keyed_send(NonceStore& store, std::uint32_t weight, ActiveRule rule) {
  // The claim wrappers compare the attempt's weight with these same constants, so a reservation of
  // any other weight could not be claimed through them.
  if (weight != kListingWriteWeight && weight != kIdentityReadWeight && weight != kOwnerReadWeight &&
      weight != kContextCollectWeight) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return reserve(store, PacingRequest{PassKind::Reserve, weight, rule, std::nullopt});
}

ProfileResult<SendReservation> reserve_listing_dispatch(NonceStore& store, std::string_view execution_id,
                                                        std::int64_t nonce, std::string_view body_digest) {
  // Nonce 0 is accepted, only negative values are refused. It names the dispatch to be read back;
  // the nonces for the read itself come from the pass.
  if (!is_valid_send_request_id(execution_id) || !is_digest_text(body_digest) || nonce < 0) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return reserve(store, PacingRequest{PassKind::Reserve, kOwnerReadWeight, ActiveRule::ClaimedProbe,
                                      ListingReadbackCheck{std::string(execution_id), nonce,
                                                           std::string(body_digest)}});
}

}  // namespace bw
