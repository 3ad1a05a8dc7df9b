/*
 * Turns a listing change between JSON and the flat ListingOperation struct, checks it and digests
 * it. Both reading entry points go through listing_operation_from_value, which settles the kind
 * first, because changes_price and changes_settings derive from it which fields to read. Reading
 * proves only the shape: an operation with a zero price or an empty patch is still returned, so a
 * caller that needs a usable one must also run is_valid_listing_operation. Writing exists twice,
 * as a Json tree, which the digest uses, and as direct compact text; the two must keep the same
 * members and the same nulls.
 */
#include "core/listing/listing_operation.h"


#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/json/compact_writer.h"
#include "core/listing/listing_digest.h"
#include "core/listing/listing_values.h"
#include "core/protocol/value_formats.h"

namespace bw {
namespace {

// Matches exactly, case included, so "Combined" gives nullopt. It must stay the inverse of
// listing_operation_kind_text, or written operations could not be read back.
std::optional<ListingOperationKind> kind_from_text(std::string_view text) {
  if (text == "price_only") return ListingOperationKind::PriceOnly;
  if (text == "listing_settings") return ListingOperationKind::ListingSettings;
  if (text == "combined") return ListingOperationKind::Combined;
  return std::nullopt;
}

// Absent and null both mean unset.
bool read_patch_hours(const Json* value, std::optional<std::uint32_t>& out) {
  if (value == nullptr || value->is_null()) return true;
  // A present value that as_u32 cannot take fails the read instead of passing as unset.
  out = as_u32(*value);
  return out.has_value();
}

// Accepts an object with any subset of the three names. An empty object reads as a patch with
// nothing set, which only is_valid_settings_patch refuses.
std::optional<ListingSettingsPatch> read_patch(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  // An unknown name fails the whole patch, so a misspelt setting such as "min_hour" is refused
  // rather than silently dropped.
  for (const auto& [name, member] : value.items()) {
    if (name != "min_hours" && name != "max_hours" && name != "extensions") return std::nullopt;
  }
  ListingSettingsPatch patch;
  if (!read_patch_hours(find_member(value, "min_hours"), patch.min_hours)) return std::nullopt;
  if (!read_patch_hours(find_member(value, "max_hours"), patch.max_hours)) return std::nullopt;
  const Json* extensions = find_member(value, "extensions");
  if (extensions != nullptr && !extensions->is_null()) {
    if (!extensions->is_boolean()) return std::nullopt;
    patch.extensions = extensions->get<bool>();
  }
  return patch;
}

// Only JSON strings count: a price sent as the number 0.5 fails, while "0.5" is copied as written,
// with no detour through floating point.
bool read_operation_text(const Json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

// Unset members become null rather than being left out, which keeps one shape for the digest;
// read_patch takes null back as unset, so the patch survives a round trip.
Json patch_to_value(const ListingSettingsPatch& patch) {
  Json value = Json::object();
  value["min_hours"] = patch.min_hours ? Json(*patch.min_hours) : Json(nullptr);
  value["max_hours"] = patch.max_hours ? Json(*patch.max_hours) : Json(nullptr);
  value["extensions"] = patch.extensions ? Json(*patch.extensions) : Json(nullptr);
  return value;
}

// Writes only the value; the caller must have written its key just before.
void write_optional_hours(CompactWriter& w, const std::optional<std::uint32_t>& hours) {
  if (hours) {
    w.u64(*hours);
  } else {
    w.null();
  }
}

}  // namespace

bool is_valid_settings_patch(const ListingSettingsPatch& patch) {
  if (!patch.min_hours && !patch.max_hours && !patch.extensions) return false;
  if (patch.min_hours && *patch.min_hours < 3) return false;
  if (patch.max_hours && *patch.max_hours < 3) return false;
  // Needs both bounds: 6 and 4 fails, 6 and 6 passes, and a minimum of 6 alone passes without
  // being compared with the listing's current maximum.
  if (patch.min_hours && patch.max_hours && *patch.max_hours < *patch.min_hours) return false;
  return true;
}

std::string_view listing_operation_kind_text(ListingOperationKind kind) {
  switch (kind) {
    case ListingOperationKind::PriceOnly:
      return "price_only";
    case ListingOperationKind::ListingSettings:
      return "listing_settings";
    case ListingOperationKind::Combined:
      return "combined";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind lacks its case.
  return "price_only";
}

PricingResult<ListingOperation> listing_operation_from_value(const Json& value) {
  ListingOperation op;
  if (value.is_object()) {
    const std::string* kind_text = text_member(value, "kind");
    if (kind_text == nullptr) return Err{PricingFailure::Mismatch};
    auto kind = kind_from_text(*kind_text);
    if (!kind) return Err{PricingFailure::Mismatch};
    op.kind = *kind;
    // The member set depends on the kind: a price_only object that also carries "changes" is
    // refused, not trimmed. The at() calls below rely on this check for their members being there.
    bool exact = false;
    switch (op.kind) {
      case ListingOperationKind::PriceOnly:
        exact = has_exact_members(value, {"kind", "unit", "currency", "price"});
        break;
      case ListingOperationKind::ListingSettings:
        exact = has_exact_members(value, {"kind", "changes"});
        break;
      case ListingOperationKind::Combined:
        exact = has_exact_members(value, {"kind", "unit", "currency", "price", "changes"});
        break;
    }
    if (!exact) return Err{PricingFailure::Mismatch};
    if (changes_price(op)) {
      if (!read_operation_text(value.at("unit"), op.unit) || !read_operation_text(value.at("currency"), op.currency) ||
          !read_operation_text(value.at("price"), op.price)) {
        return Err{PricingFailure::Mismatch};
      }
    }
    if (changes_settings(op)) {
      auto patch = read_patch(value.at("changes"));
      if (!patch) return Err{PricingFailure::Mismatch};
      op.changes = *patch;
    }
    return op;
  }
  // Array form, such as a "combined" tag, three price texts and a patch. The emptiness test has to
  // come before element 0 is looked at.
  if (value.is_array() && !value.empty() && value[0].is_string()) {
    auto kind = kind_from_text(value[0].get_ref<const std::string&>());
    if (!kind) return Err{PricingFailure::Mismatch};
    op.kind = *kind;
    // The tag plus the variant's members: 1+3, 1+1 and 1+3+1. The exact length is what makes the
    // fixed indexes below valid.
    const std::size_t expected = op.kind == ListingOperationKind::PriceOnly         ? 4
                                 : op.kind == ListingOperationKind::ListingSettings ? 2
                                                                                    : 5;
    if (value.size() != expected) return Err{PricingFailure::Mismatch};
    // Index of the patch: 1 for listing_settings, right after the tag, and 4 for combined, after
    // the price texts. The patch itself is an object in this form too.
    std::size_t next = 1;
    if (changes_price(op)) {
      if (!read_operation_text(value[1], op.unit) || !read_operation_text(value[2], op.currency) ||
          !read_operation_text(value[3], op.price)) {
        return Err{PricingFailure::Mismatch};
      }
      next = 4;
    }
    if (changes_settings(op)) {
      auto patch = read_patch(value[next]);
      if (!patch) return Err{PricingFailure::Mismatch};
      op.changes = *patch;
    }
    return op;
  }
  return Err{PricingFailure::Mismatch};
}

PricingResult<ListingOperation> read_listing_operation(std::string_view text) {
  auto tree = parse_strict_json(text);
  if (!tree) return Err{PricingFailure::Malformed};
  auto op = listing_operation_from_value(*tree);
  // Folds the shape check's Mismatch into Malformed, so bad JSON and well-formed JSON of the wrong
  // shape look alike to the caller.
  if (!op) return Err{PricingFailure::Malformed};
  return std::move(op).value();
}

Json listing_operation_to_value(const ListingOperation& op) {
  Json value = Json::object();
  value["kind"] = std::string(listing_operation_kind_text(op.kind));
  if (changes_price(op)) {
    value["unit"] = op.unit;
    serialize_currency_field(value, op.currency);
    value["price"] = op.price;
  }
  if (changes_settings(op)) value["changes"] = patch_to_value(op.changes);
  return value;
}

// Builds the text in its own writer and appends it only once complete, so `out` keeps its earlier
// content on failure.
PricingStatus write_listing_operation_json(const ListingOperation& op, std::string& out) {
  CompactWriter w;
  w.begin_object();
  w.key("kind").text(listing_operation_kind_text(op.kind));
  if (changes_price(op)) {
    w.key("unit").text(op.unit);
    w.key("currency").text(op.currency);
    w.key("price").text(op.price);
  }
  if (changes_settings(op)) {
    w.key("changes").begin_object();
    w.key("min_hours");
    write_optional_hours(w, op.changes.min_hours);
    w.key("max_hours");
    write_optional_hours(w, op.changes.max_hours);
    w.key("extensions");
    if (op.changes.extensions) {
      w.boolean(*op.changes.extensions);
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_object();
  auto text = w.take_plain();
  if (!text) return Err{PricingFailure::Malformed};
  out += *text;
  return Ok<PricingFailure>();
}

// When several rules are broken, the order picks the kind: a bad unit with a badly formed price
// gives Mismatch, a badly formed price with a bad combined patch gives Decimal. The zero test runs
// only on a price whose form has already passed.
PricingStatus is_valid_listing_operation(const ListingOperation& op) {
  const bool price = changes_price(op);
  if (price && !is_listing_hash_unit(op.unit)) return Err{PricingFailure::Mismatch};
  if (price && !is_supported_currency(op.currency)) return Err{PricingFailure::Mismatch};
  if (price && !is_decimal_amount(op.price)) return Err{PricingFailure::Decimal};
  if (op.kind == ListingOperationKind::Combined && !is_valid_settings_patch(op.changes)) {
    return Err{PricingFailure::Mismatch};
  }
  if (price && is_zero_amount(op.price)) return Err{PricingFailure::Mismatch};
  // Settings-only operations skip the price tests, so text left in `unit`, `currency` or `price`
  // goes unnoticed here.
  if (op.kind == ListingOperationKind::ListingSettings && !is_valid_settings_patch(op.changes)) {
    return Err{PricingFailure::Mismatch};
  }
  return Ok<PricingFailure>();
}

PricingResult<ListingOperation> make_price_only_operation(std::string_view unit,
                                                          std::string_view currency,
                                                          std::string_view price) {
  if (!is_listing_hash_unit(unit)) return Err{PricingFailure::Mismatch};
  if (!is_supported_currency(currency)) return Err{PricingFailure::Mismatch};
  if (!is_decimal_amount(price)) return Err{PricingFailure::Decimal};
  ListingOperation op;
  op.kind = ListingOperationKind::PriceOnly;
  op.unit = std::string(unit);
  op.currency = std::string(currency);
  op.price = std::string(price);
  // Repeats the three tests above; what it adds is the refusal of a zero price.
  BW_TRY_STATUS(is_valid_listing_operation(op));
  return op;
}

// The price enters as text, so "0.5" and "0.50" are different input although the amounts are
// equal.
PricingResult<std::string> listing_operation_digest(const ListingOperation& op) {
  return listing_domain_digest(kOperationDomain, listing_operation_to_value(op));
}

}  // namespace bw
