#pragma once
// The permit's exact authority for one write to one MRR listing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"
#include "core/listing/listing_change.h"
#include "core/listing/listing_operation.h"
#include "core/listing/listing_snapshot.h"
#include "core/protocol/pricing_failure.h"

namespace bw {

inline constexpr std::size_t kMaxListingRecordBytes = 65536;

struct PreparedListingAuthorityV2 {
  std::string protocol;
  std::string endpoint;
  ListingOperation operation;
  ListingSnapshot before_snapshot;
  std::string before_snapshot_digest;
  std::optional<std::string> paid_rental_fingerprint_digest;
  std::string item_digest;
  std::string body_digest;
  std::uint64_t authority_until = 0;

  friend bool operator==(const PreparedListingAuthorityV2&,
                         const PreparedListingAuthorityV2&) = default;
};

// Reads the record (object or array of 9) without checking it. Mismatch for
// every read failure.
PricingResult<PreparedListingAuthorityV2> listing_authority_from_value(const Json& value);

// TooLarge over 65,536 bytes; Malformed for unreadable text; then the check.
PricingResult<PreparedListingAuthorityV2> decode_listing_authority(std::string_view text);

// Compact JSON in declaration order; absent digest and unset changes as null.
PricingStatus write_listing_authority_json(const PreparedListingAuthorityV2& authority,
                                           std::string& out);

// The value tree (digest input); absent fingerprint digest as null.
Json listing_authority_to_value(const PreparedListingAuthorityV2& authority);

// The eleven rules in order; Mismatch or the nested kind.
PricingStatus is_valid_prepared_listing_authority(const PreparedListingAuthorityV2& authority);

// Check first (its kind), then the digest under "listing-authority".
PricingResult<std::string> listing_authority_digest(const PreparedListingAuthorityV2& authority);

// Check, then the change of a copy of the operation against the snapshot.
PricingResult<PreparedListingChange> prepare_listing_update(
    const PreparedListingAuthorityV2& authority);

// The listing the readback must show after the write.
PricingResult<ListingSnapshot> expand_listing_authority(
    const PreparedListingAuthorityV2& authority);

}  // namespace bw
