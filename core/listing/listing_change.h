#pragma once
// An operation checked against the listing it changes, and the exact MRR
// rig update request made from it.

#include <cstdint>
#include <string>

#include "core/json/json_fwd.h"
#include "core/listing/listing_operation.h"
#include "core/listing/listing_snapshot.h"
#include "core/protocol/pricing_failure.h"

namespace bw {

inline constexpr std::size_t kMaxMrrBodyBytes = 2048;

struct PreparedListingChange {
  ListingOperation operation;
  std::uint64_t rig_id = 0;

  friend bool operator==(const PreparedListingChange&, const PreparedListingChange&) = default;
};

// Operation valid, snapshot valid (their kinds), then the agreement rules
// (Mismatch). A price-only change is accepted while the listing is rented.
PricingResult<PreparedListingChange> check_operation_against_snapshot(
    std::uint64_t rig_id, ListingOperation operation, const ListingSnapshot& snapshot);

// The single item of `rigs`: id, then price, then the settings the change sets.
Json provider_item_value(const PreparedListingChange& change);

// {"rigs":[item]} as compact bytes in the member order MRR is sent.
// TooLarge above 2,048 bytes; Malformed when it cannot be written.
PricingResult<std::string> encode_mrr_rig_update_body(const PreparedListingChange& change);

// SHA-256 hex of the body bytes (no domain), or the writer's kind.
PricingResult<std::string> mrr_body_digest(const PreparedListingChange& change);

// Digest of the item under "provider-item"; Malformed when it cannot be encoded.
PricingResult<std::string> provider_item_digest(const PreparedListingChange& change);

}  // namespace bw
