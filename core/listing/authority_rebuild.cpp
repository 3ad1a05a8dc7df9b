/*
 * Rebuilds a prepared listing authority from an operation and a snapshot given as JSON. Both are
 * parsed, the operation is checked against the snapshot, and the digests are computed here from
 * the parsed values and the resulting change. The first step that fails ends the work, so no
 * partly filled authority is returned.
 */
#include "core/listing/authority_rebuild.h"

#include "core/listing/listing_digest.h"

namespace bw {

PricingResult<PreparedListingAuthorityV2> rebuild_listing_authority(const Json& operation,
                                                                    const Json& before_snapshot) {
  // Every failure is the invalid-record kind: the service's values were not
  // a listing update this installation would have prepared.
  constexpr auto bad = PricingFailure::Mismatch;
  auto op = listing_operation_from_value(operation);
  if (!op) return Err{bad};
  auto snapshot = listing_snapshot_from_value(before_snapshot);
  if (!snapshot) return Err{bad};
  // The rig id passed in is the snapshot's own. The item and body digests below are both taken
  // from `change`.
  auto change = check_operation_against_snapshot(snapshot->rig_id, *op, *snapshot);
  if (!change) return Err{bad};

  PreparedListingAuthorityV2 authority;
  authority.protocol = std::string(kListingUpdateProtocol);
  authority.endpoint = std::string(kListingEndpoint);
  auto snapshot_digest = listing_snapshot_digest(*snapshot);
  if (!snapshot_digest) return Err{bad};
  authority.before_snapshot_digest = std::move(snapshot_digest).value();
  // Without a paid rental the fingerprint digest keeps its default.
  if (snapshot->paid_rental) {
    auto rental_digest = paid_rental_digest(*snapshot->paid_rental);
    if (!rental_digest) return Err{bad};
    authority.paid_rental_fingerprint_digest = std::move(rental_digest).value();
  }
  auto item = provider_item_digest(*change);
  if (!item) return Err{bad};
  authority.item_digest = std::move(item).value();
  auto body = mrr_body_digest(*change);
  if (!body) return Err{bad};
  authority.body_digest = std::move(body).value();
  // Moved only now, because the check and the digests above still read these values.
  authority.operation = std::move(op).value();
  authority.before_snapshot = std::move(snapshot).value();
  authority.authority_until = 1;
  // Runs last, when every field it may look at is filled in.
  if (!is_valid_prepared_listing_authority(authority)) return Err{bad};
  return authority;
}

}  // namespace bw
