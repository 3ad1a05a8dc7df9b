#pragma once
// The change that one listing-update v2 execution may make to one MRR
// listing: its price, its settings, or both.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"
#include "core/protocol/pricing_failure.h"

namespace bw {

enum class ListingOperationKind : std::uint8_t { PriceOnly, ListingSettings, Combined };

// "price_only", "listing_settings" or "combined".
std::string_view listing_operation_kind_text(ListingOperationKind kind);

struct ListingSettingsPatch {
  std::optional<std::uint32_t> min_hours;
  std::optional<std::uint32_t> max_hours;
  std::optional<bool> extensions;

  friend bool operator==(const ListingSettingsPatch&, const ListingSettingsPatch&) = default;
};

// A tagged union held flat: `unit`, `currency` and `price` are empty for
// ListingSettings, `changes` is empty for PriceOnly.
struct ListingOperation {
  ListingOperationKind kind = ListingOperationKind::PriceOnly;
  std::string unit;
  std::string currency;
  std::string price;
  ListingSettingsPatch changes;

  friend bool operator==(const ListingOperation&, const ListingOperation&) = default;
};

inline bool changes_price(const ListingOperation& op) {
  return op.kind != ListingOperationKind::ListingSettings;
}
inline bool changes_settings(const ListingOperation& op) {
  return op.kind != ListingOperationKind::PriceOnly;
}

// At least one member set, hours at least 3, `max_hours` not below
// `min_hours`; no upper bound.
bool is_valid_settings_patch(const ListingSettingsPatch& patch);

// Reads the JSON form (object, or the array form: tag first, then the
// variant's members in declaration order). No validity rule is applied.
// Mismatch for every reading failure.
PricingResult<ListingOperation> listing_operation_from_value(const Json& value);
// The same from JSON text (strict reader); Malformed for every failure.
PricingResult<ListingOperation> read_listing_operation(std::string_view text);

// `kind`, the variant's members; `changes` always has its three members,
// null when unset.
Json listing_operation_to_value(const ListingOperation& op);
// Compact JSON text in declaration order, appended to `out`.
PricingStatus write_listing_operation_json(const ListingOperation& op, std::string& out);

// Mismatch or Decimal of the first broken rule.
PricingStatus is_valid_listing_operation(const ListingOperation& op);

// Checks unit (Mismatch), currency (Mismatch), price form (Decimal), then
// the whole operation (a zero price: Mismatch).
PricingResult<ListingOperation> make_price_only_operation(std::string_view unit,
                                                          std::string_view currency,
                                                          std::string_view price);

// Digest under "operation"; no validity rule applied.
PricingResult<std::string> listing_operation_digest(const ListingOperation& op);

}  // namespace bw
