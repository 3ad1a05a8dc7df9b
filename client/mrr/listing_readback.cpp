/*
 * Reads a listing back from the marketplace and returns it only when two separate views of the rig
 * agree. send_mrr_request checks its inputs before the first call, then reads the owner's rig
 * list, the rig by number, the rental pages and, if the rig is rented, that rental's detail. The
 * rental found is put into the snapshots of both views. The detail's snapshot serves only for the
 * comparison; the returned one is built from the rig list entry.
 */
#include "client/mrr/listing_readback.h"

#include <string>

#include "client/mrr/member_readers.h"
#include "core/listing/context_listing_snapshot.h"

namespace bw {
namespace {

using K = MarketplaceErrorKind;

}  // namespace

// Capacity and price come from `listed_values`, the other rig members from `detail`.
// `listed_values` may hold an error, which is returned here unchanged.
MrrResult<ListingSnapshot> snapshot_from_rig_detail(
    const MrrRigDetail& detail, const MrrResult<ListingRigDetail>& listed_values,
    std::string_view currency, const std::optional<PaidRentalFingerprint>& rental) {
  if (!listed_values.ok()) return Err{listed_values.error()};
  auto snapshot = make_listing_snapshot(
      detail.rig_id, detail.algorithm, listed_values->advertised_capacity, detail.advertised_unit,
      std::string(currency), listed_values->price, detail.price_unit, detail.autoprice,
      detail.min_hours, detail.max_hours, detail.extensions, detail.currently_rented, rental);
  if (!snapshot.ok()) return mrr_fail(K::InvalidResponse);
  return std::move(*snapshot);
}

MrrResult<ListingSnapshot> snapshot_from_owned_listing(
    const ListingReadback& entry, const std::optional<PaidRentalFingerprint>& rental) {
  auto snapshot = make_listing_snapshot(entry.rig_id, entry.algorithm, entry.advertised_capacity,
                                        entry.advertised_unit, entry.currency, entry.price,
                                        entry.price_unit, entry.autoprice, entry.min_hours,
                                        entry.max_hours, entry.extensions, entry.currently_rented,
                                        rental);
  if (!snapshot.ok()) return mrr_fail(K::InvalidResponse);
  return std::move(*snapshot);
}

// Price is left out, so two views that differ only in price still match and the caller gets the
// rig list's price. The rental needs no comparison because both snapshots are given the same one.
bool listing_matches_snapshot(const ListingReadback& entry, std::string_view detail_owner,
                              const ListingSnapshot& snapshot) {
  return entry.owner == detail_owner && entry.rig_id == snapshot.rig_id &&
         entry.algorithm == snapshot.algorithm &&
         entry.advertised_capacity == snapshot.advertised_capacity &&
         entry.advertised_unit == snapshot.advertised_unit && entry.currency == snapshot.currency &&
         entry.price_unit == snapshot.price_unit && entry.autoprice == snapshot.autoprice &&
         entry.min_hours == snapshot.min_hours && entry.max_hours == snapshot.max_hours &&
         entry.extensions == snapshot.extensions &&
         entry.currently_rented == snapshot.currently_rented;
}

MrrResult<ListingSnapshot> send_mrr_request(MrrLink& link, const CredentialDocument& credential,
                                            const ReadbackNonces& nonces,
                                            const PreparedListingExecutionV2& execution,
                                            const CancelFlag& cancel, const FurtherNonce& further) {
  // Nonces must be positive and strictly rising, as the calls use them in order: {7, 8, 9, 10}
  // passes, {7, 8, 8, 9} fails at the third.
  if (nonces[0] < 1) return mrr_fail(K::InvalidRequest);
  for (std::size_t i = 1; i < nonces.size(); ++i) {
    if (nonces[i] <= nonces[i - 1]) return mrr_fail(K::InvalidRequest);
  }
  const PreparedListingAuthorityV2& authority = execution.listing_authority;
  // Only the success of the preparation matters here; its result is not used. An authority that
  // could not produce an update is refused before any call.
  if (!prepare_listing_update(authority).ok()) return mrr_fail(K::Refused);
  // "0" is valid decimal text, so it needs its own test.
  if (!is_u64_decimal_text(execution.binding.provider_userid) || execution.binding.provider_userid == "0") {
    return mrr_fail(K::Mismatch);
  }
  const std::string& currency = authority.before_snapshot.currency;

  BW_MRR_TRY(mine, call_mrr_endpoint(link, credential, nonces[0],
                                     MrrEndpoint::of(MrrEndpointKind::OwnRigs), cancel));
  BW_MRR_TRY(entry, parse_owner_rigs(mine->body_text(), authority));

  // The rig number comes from the authority, not from the list reply, so both reads are tied to
  // the rig that the write was for.
  BW_MRR_TRY(by_number,
             call_mrr_endpoint(link, credential, nonces[1],
                               MrrEndpoint::rigs({std::to_string(authority.before_snapshot.rig_id)}),
                               cancel));
  BW_MRR_TRY(rig_data, unwrap_mrr_envelope(by_number->value));
  BW_MRR_TRY(detail, parse_rig_detail(**rig_data, authority));
  if (detail->owner != entry->owner) return mrr_fail(K::Mismatch);
  // Not unwrapped here: a failure to read these values surfaces only when the detail's snapshot is
  // built, so an error from the rental reads is returned first.
  const MrrResult<ListingRigDetail> listed_values =
      parse_listing_rig(by_number->body_text(), detail->rig_id, currency);

  // The pages and the rental detail draw on one run. If the pages use up both nonces, the detail's
  // nonce comes from `further`.
  MrrNonceRun rental_nonces({nonces[2], nonces[3]}, further);
  BW_MRR_TRY(pages, read_owner_rental_pages(link, credential, rental_nonces, cancel));
  BW_MRR_TRY(current, find_current_rental(pages->data, *detail));

  std::optional<PaidRentalFingerprint> paid;
  // Without a current rental `paid` stays empty and both snapshots are built without a
  // fingerprint.
  if (current->has_value()) {
    BW_MRR_TRY(detail_nonce, rental_nonces.next());
    BW_MRR_TRY(rental_reply,
               call_mrr_endpoint(link, credential, *detail_nonce,
                                 MrrEndpoint::rental(std::to_string((*current)->rental_id)), cancel));
    BW_MRR_TRY(detail_data, unwrap_mrr_envelope(rental_reply->value));
    BW_MRR_TRY(fingerprint, parse_rental_detail(**detail_data, **current, *detail));
    paid = std::move(*fingerprint);
  }

  BW_MRR_TRY(detail_snapshot, snapshot_from_rig_detail(*detail, listed_values, currency, paid));
  if (!listing_matches_snapshot(*entry, detail->owner, *detail_snapshot)) {
    return mrr_fail(K::Mismatch);
  }
  return snapshot_from_owned_listing(*entry, paid);
}

}  // namespace bw
