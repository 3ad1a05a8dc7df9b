/*
 * Builds plain record values by hand, with no validation, so a caller can take a copy and alter
 * one field to reach the case it needs. The rented snapshot is layered on the idle one, and the
 * authority helper turns an operation and a snapshot into value trees before rebuilding from them.
 */
#pragma once
// Fixed valid records shared by the listing tests.

#include <string>

#include "core/listing/authority_rebuild.h"
#include "core/listing/listing_authority.h"
#include "core/listing/listing_operation.h"
#include "core/listing/listing_snapshot.h"
#include "core/json/json.h"
#include "core/listing/paid_rental.h"

namespace bw::testing_listing {

inline PaidRentalFingerprint sample_fingerprint() {
  PaidRentalFingerprint f;
  f.rental_id = 123456;
  f.rig_id = 42;
  f.algorithm = "sha256";
  f.advertised_capacity = "100.50";
  f.advertised_unit = "th";
  f.currency = "BTC";
  f.listing_price = "0.00012";
  f.listing_unit = "th";
  f.original_price = "0.00012";
  // Upper case is allowed here, while advertised_unit and listing_unit must be lower case for the
  // fingerprint to pass its check.
  f.original_unit = "TH";
  f.paid_amount = "0.0036";
  f.period_seconds = 86400;
  f.start = "2024-01-02 03:04:05 UTC";
  f.end = "2024-01-03 03:04:05 UTC";
  f.length_hours = "24";
  f.extended_hours = "0";
  return f;
}

inline ListingSnapshot sample_snapshot() {
  ListingSnapshot s;
  s.rig_id = 42;
  s.algorithm = "sha256";
  s.advertised_capacity = "100.50";
  s.advertised_unit = "th";
  s.currency = "BTC";
  s.price = "0.0001";
  s.price_unit = "th";
  s.autoprice = true;
  s.min_hours = 3;
  s.max_hours = 72;
  s.extensions = true;
  s.currently_rented = false;
  return s;
}

inline ListingSnapshot rented_snapshot() {
  ListingSnapshot s = sample_snapshot();
  s.currently_rented = true;
  // The rental has to repeat the snapshot's rig 42 and capacity text "100.50". A rental saying
  // "100.5" makes the whole snapshot invalid, so change both fixtures together.
  s.paid_rental = sample_fingerprint();
  return s;
}

inline ListingOperation price_operation(std::string price = "0.00015") {
  ListingOperation op;
  op.kind = ListingOperationKind::PriceOnly;
  op.unit = "th";
  op.currency = "BTC";
  op.price = std::move(price);
  return op;
}

inline ListingOperation settings_operation() {
  ListingOperation op;
  op.kind = ListingOperationKind::ListingSettings;
  op.changes.min_hours = 4;
  op.changes.max_hours = 48;
  op.changes.extensions = false;
  return op;
}

// A checked authority for `op` on `snapshot` with the given deadline.
inline PreparedListingAuthorityV2 authority_for(const ListingOperation& op,
                                                const ListingSnapshot& snapshot,
                                                std::uint64_t until = 1700000000) {
  auto rebuilt =
      rebuild_listing_authority(listing_operation_to_value(op), listing_snapshot_to_value(snapshot));
  // Unwrapped without a test, so callers must pass an operation and a snapshot that the rebuild
  // accepts. The rebuild takes no deadline, hence the assignment afterwards.
  PreparedListingAuthorityV2 authority = rebuilt.value();
  authority.authority_until = until;
  return authority;
}

}  // namespace bw::testing_listing
