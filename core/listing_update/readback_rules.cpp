/*
 * Decides what a listing read back after a permitted write proves about that write. The before
 * listing comes from the authority, the expected one is derived from it, and the readback is
 * compared with both. classify_unchanged_readback tolerates a moved price, while
 * is_exact_unchanged_readback demands the before listing itself.
 */
#include "core/listing_update/readback_rules.h"

#include "core/json/json_values.h"
#include "core/listing_update/permit_authority.h"
#include "core/protocol/json_members.h"

namespace bw {

std::string_view unchanged_readback_kind_text(UnchangedReadbackKind kind) {
  return kind == UnchangedReadbackKind::BeforeObserved ? "before_observed" : "price_superseded";
}

bool same_listing_apart_from_price(const ListingSnapshot& a, const ListingSnapshot& b) {
  return a.rig_id == b.rig_id && a.algorithm == b.algorithm &&
         a.advertised_capacity == b.advertised_capacity &&
         a.advertised_unit == b.advertised_unit && a.currency == b.currency &&
         a.price_unit == b.price_unit && a.autoprice == b.autoprice &&
         a.min_hours == b.min_hours && a.max_hours == b.max_hours &&
         a.extensions == b.extensions;
}

std::optional<UnchangedReadbackKind> classify_unchanged_readback(
    const PreparedListingAuthorityV2& authority, const ListingSnapshot& readback) {
  // The kinds speak of price alone, so an operation that may change other members gets no
  // classification.
  if (authority.operation.kind != ListingOperationKind::PriceOnly) return std::nullopt;
  if (!listing_snapshot_digest(readback)) return std::nullopt;
  const ListingSnapshot& before = authority.before_snapshot;
  // Tested before the expected listing is formed, so a failed expansion does not matter when the
  // readback matches the before listing.
  if (compare_listing_snapshots(readback, before)) return UnchangedReadbackKind::BeforeObserved;
  auto expected = expand_listing_authority(authority);
  if (!expected) return std::nullopt;
  // The write is visible: this is a settlement, never an unknown outcome.
  if (compare_listing_snapshots(readback, *expected)) return std::nullopt;
  if (same_listing_apart_from_price(before, *expected) &&
      same_listing_apart_from_price(before, readback) &&
      same_listing_apart_from_price(*expected, readback)) {
    // With a before price of 10 and an expected price of 12, a readback at 11 is PriceSuperseded.
    // A readback at 10 gets here when something other than these compared members differed, and
    // still counts as BeforeObserved.
    return readback.price == before.price ? UnchangedReadbackKind::BeforeObserved
                                          : UnchangedReadbackKind::PriceSuperseded;
  }
  return std::nullopt;
}

bool is_exact_unchanged_readback(const Json& payload, const PreparedListingAuthorityV2& authority) {
  if (!json_members::text_is(payload, "body_digest", authority.body_digest)) return false;
  const Json& readback = json_members::member_or_null(payload, "readback");
  if (!json_equal(listing_snapshot_to_value(authority.before_snapshot), readback)) return false;
  // Without the expected listing nothing shows the write would have changed it.
  auto expected = expected_readback_value(authority);
  if (!expected) return false;
  // For a write from 10 to 10, a readback of 10 fits both listings and proves nothing, so the
  // result is false.
  return !json_equal(*expected, readback);
}

}  // namespace bw
