#include "core/tests/listing/listing_records_support.h"

#include <utility>

#include "core/json/strict_json.h"

namespace bw::testing_listing {

PricingResult<ListingOperation> read_listing_operation(std::string_view text) {
  auto tree = parse_strict_json(text);
  if (!tree) return Err{PricingFailure::Malformed};
  auto op = listing_operation_from_value(*tree);
  if (!op) return Err{PricingFailure::Malformed};
  return std::move(op).value();
}

PricingResult<ListingSnapshot> read_listing_snapshot(std::string_view text) {
  auto tree = parse_strict_json(text);
  if (!tree) return Err{PricingFailure::Malformed};
  auto snapshot = listing_snapshot_from_value(*tree);
  if (!snapshot) return Err{PricingFailure::Malformed};
  return std::move(snapshot).value();
}

Result<PaidRentalFingerprint, FingerprintReadError> read_paid_rental_fingerprint(std::string_view text) {
  auto tree = parse_strict_json(text);
  if (!tree) return Err{FingerprintReadError::Malformed};
  return paid_rental_fingerprint_from_value(*tree);
}

}  // namespace bw::testing_listing
