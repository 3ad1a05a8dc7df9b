/*
 * Turns text into a value tree with the strict reader, then hands the tree to the record's own
 * reader. Operations and snapshots share one template, while the fingerprint keeps its reader's
 * error so that InvalidPeriod stays distinct from Malformed.
 */
#include "core/tests/listing/listing_records_support.h"

#include <utility>

#include "core/json/strict_json.h"

namespace bw::testing_listing {
namespace {

// Malformed for any failure of the strict reader or of the record's reader.
template <class Record, class FromValue>
PricingResult<Record> read_text(std::string_view text, FromValue from_value) {
  auto tree = parse_strict_json(text);
  if (!tree) return Err{PricingFailure::Malformed};
  auto record = from_value(*tree);
  // The value reader's own kind, such as Mismatch, is dropped here. Tests that need it call the
  // value reader directly.
  if (!record) return Err{PricingFailure::Malformed};
  return std::move(record).value();
}

}  // namespace

PricingResult<ListingOperation> read_listing_operation(std::string_view text) {
  return read_text<ListingOperation>(text, listing_operation_from_value);
}

PricingResult<ListingSnapshot> read_listing_snapshot(std::string_view text) {
  return read_text<ListingSnapshot>(text, listing_snapshot_from_value);
}

Result<PaidRentalFingerprint, FingerprintReadError> read_paid_rental_fingerprint(std::string_view text) {
  auto tree = parse_strict_json(text);
  if (!tree) return Err{FingerprintReadError::Malformed};
  return paid_rental_fingerprint_from_value(*tree);
}

}  // namespace bw::testing_listing
