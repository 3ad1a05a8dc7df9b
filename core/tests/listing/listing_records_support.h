#pragma once
// The listing records read from JSON text, as the tests write them: the
// strict reader, then the record's value-tree reader.

#include <string_view>

#include "core/listing/listing_operation.h"
#include "core/listing/listing_snapshot.h"
#include "core/listing/paid_rental.h"

namespace bw::testing_listing {

// Malformed for every failure.
PricingResult<ListingOperation> read_listing_operation(std::string_view text);
PricingResult<ListingSnapshot> read_listing_snapshot(std::string_view text);
// The fingerprint reader's own error kinds.
Result<PaidRentalFingerprint, FingerprintReadError> read_paid_rental_fingerprint(std::string_view text);

}  // namespace bw::testing_listing
