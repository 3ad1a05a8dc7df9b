/*
 * Sorts a listing write's result into a verdict and the report to journal, keeping no state
 * between calls.
 */
#include "app/pricing/apply/listing_write_mapping.h"

namespace bw {
namespace {

constexpr std::uint8_t kRateLimitedKind = 3;
constexpr std::uint8_t kUnknownKind = 12;

}  // namespace

MappedListingWrite map_listing_write_result(const MrrResult<ListingWriteOutcome>& result) {
  if (result) {
    // A result holding a value is not yet a success: anything in it but Written becomes Refused.
    const bool written = result->result == ListingWriteResult::Written;
    return {written ? ListingWriteVerdict::Applied : ListingWriteVerdict::Refused, ListingWriteReport{*result}};
  }
  using K = MarketplaceErrorKind;
  switch (result.error().kind) {
    case K::RateLimited:
      return {ListingWriteVerdict::RateLimited,
              ListingWriteReport{ListingWriteFailure{kRateLimitedKind, result.error().retry_after_seconds}}};
    case K::Refused:
    case K::Cancelled:
    case K::InvalidRequest:
      return {ListingWriteVerdict::NotSent, ListingWriteReport{ListingWriteFailure{kUnknownKind, 0}}};
    // Also catches any error kind added later, which then reads as undetermined, not as unsent,
    // until given its own case.
    default:
      return {ListingWriteVerdict::Undetermined, ListingWriteReport{ListingWriteFailure{kUnknownKind, 0}}};
  }
}

}  // namespace bw
