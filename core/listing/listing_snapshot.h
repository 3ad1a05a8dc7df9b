#pragma once
// The state of one MRR listing at one moment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"
#include "core/listing/paid_rental.h"
#include "core/protocol/pricing_failure.h"

namespace bw {

struct ListingSnapshot {
  std::uint64_t rig_id = 0;
  std::string algorithm;
  std::string advertised_capacity;
  std::string advertised_unit;
  std::string currency;
  std::string price;
  std::string price_unit;
  bool autoprice = false;
  std::uint32_t min_hours = 0;
  std::uint32_t max_hours = 0;
  bool extensions = false;
  bool currently_rented = false;
  std::optional<PaidRentalFingerprint> paid_rental;

  friend bool operator==(const ListingSnapshot&, const ListingSnapshot&) = default;
};

// 13 members; `paid_rental` written as null when absent. No check.
Json listing_snapshot_to_value(const ListingSnapshot& snapshot);
PricingStatus write_listing_snapshot_json(const ListingSnapshot& snapshot, std::string& out);

// Object or array of 13; no validity rule. Mismatch for every read failure.
PricingResult<ListingSnapshot> listing_snapshot_from_value(const Json& value);
// The same from JSON text; Malformed for every read failure.
PricingResult<ListingSnapshot> read_listing_snapshot(std::string_view text);

// The rules in order; Decimal, a fingerprint's kind, or Mismatch.
PricingStatus is_valid_listing_snapshot(const ListingSnapshot& snapshot);

// Check first (its kind), then the digest under "listing-snapshot".
PricingResult<std::string> listing_snapshot_digest(const ListingSnapshot& snapshot);
// The same digest without the check (for snapshots read back from MRR).
PricingResult<std::string> readback_snapshot_digest(const ListingSnapshot& snapshot);

// Every member equal, texts byte for byte, fingerprints member for member.
bool compare_listing_snapshots(const ListingSnapshot& a, const ListingSnapshot& b);

}  // namespace bw
