/*
 * Checks an operation against the listing it would change and turns the pair into the rig update
 * request. check_operation_against_snapshot makes the PreparedListingChange, and the functions
 * after it use that change without checking it again. The item is built twice, as a value for the
 * item digest and as ordered bytes for the body, so a member added to one must be added to the
 * other.
 */
#include "core/listing/listing_change.h"

#include "core/json/compact_writer.h"
#include "core/listing/listing_digest.h"
#include "core/util/sha.h"

namespace bw {

PricingResult<PreparedListingChange> check_operation_against_snapshot(
    std::uint64_t rig_id, ListingOperation operation, const ListingSnapshot& snapshot) {
  BW_TRY_STATUS(is_valid_listing_operation(operation));
  BW_TRY_STATUS(is_valid_listing_snapshot(snapshot));
  constexpr auto bad = PricingFailure::Mismatch;
  if (rig_id == 0 || rig_id != snapshot.rig_id) return Err{bad};
  if (changes_price(operation)) {
    // The operation's unit and currency go into the request, so they must be the ones the listing
    // is already priced in.
    if (operation.unit != snapshot.price_unit || operation.currency != snapshot.currency) {
      return Err{bad};
    }
  }
  if (changes_settings(operation)) {
    const ListingSettingsPatch& patch = operation.changes;
    // A settings change that sets nothing is refused.
    if (!patch.min_hours && !patch.max_hours && !patch.extensions) return Err{bad};
    if ((patch.min_hours && *patch.min_hours < 3) || (patch.max_hours && *patch.max_hours < 3)) {
      return Err{bad};
    }
    if (patch.min_hours && patch.max_hours && *patch.max_hours < *patch.min_hours) {
      return Err{bad};
    }
    // Fills each unset limit from the snapshot, since one new limit can clash with an old one: a
    // patch with only min_hours 12 on a listing with max_hours 6 merges to 12 and 6 and is
    // refused.
    const std::uint32_t merged_min = patch.min_hours.value_or(snapshot.min_hours);
    const std::uint32_t merged_max = patch.max_hours.value_or(snapshot.max_hours);
    if (merged_min < 3 || merged_max < merged_min) return Err{bad};
    // Stands inside the settings block, so a price-only change does not reach it.
    if (snapshot.paid_rental) return Err{bad};
  }
  return PreparedListingChange{std::move(operation), rig_id};
}

Json provider_item_value(const PreparedListingChange& change) {
  Json item = Json::object();
  item["id"] = change.rig_id;
  const ListingOperation& op = change.operation;
  if (changes_price(op)) {
    Json quote = Json::object();
    quote["price"] = op.price;
    quote["autoprice"] = false;
    Json price = Json::object();
    price["type"] = op.unit;
    // The currency itself is the key, so the quote sits beside "type" in the price object.
    price[op.currency] = std::move(quote);
    item["price"] = std::move(price);
  }
  if (changes_settings(op)) {
    if (op.changes.min_hours) item["minhours"] = *op.changes.min_hours;
    if (op.changes.max_hours) item["maxhours"] = *op.changes.max_hours;
    if (op.changes.extensions) item["extensions"] = *op.changes.extensions;
  }
  return item;
}

PricingResult<std::string> encode_mrr_rig_update_body(const PreparedListingChange& change) {
  const ListingOperation& op = change.operation;
  // Written member by member: MRR receives the members in this order, and
  // the body digest covers these exact bytes.
  CompactWriter w;
  w.begin_object().key("rigs").begin_array().begin_object();
  w.key("id").u64(change.rig_id);
  if (changes_price(op)) {
    w.key("price").begin_object();
    w.key("type").text(op.unit);
    w.key(op.currency).begin_object();
    w.key("price").text(op.price);
    w.key("autoprice").boolean(false);
    w.end_object().end_object();
  }
  if (changes_settings(op)) {
    // Unset settings are left out of the body, not sent as null.
    if (op.changes.min_hours) w.key("minhours").u64(*op.changes.min_hours);
    if (op.changes.max_hours) w.key("maxhours").u64(*op.changes.max_hours);
    if (op.changes.extensions) w.key("extensions").boolean(*op.changes.extensions);
  }
  w.end_object().end_array().end_object();
  auto body = w.take_plain();
  if (!body) return Err{PricingFailure::Malformed};
  // The limit applies to the finished bytes, so a body of exactly 2,048 bytes still passes.
  if (body->size() > kMaxMrrBodyBytes) return Err{PricingFailure::TooLarge};
  return std::move(*body);
}

PricingResult<std::string> mrr_body_digest(const PreparedListingChange& change) {
  BW_TRY(auto body, encode_mrr_rig_update_body(change));
  return sha256_hex(body);
}

PricingResult<std::string> provider_item_digest(const PreparedListingChange& change) {
  return listing_domain_digest(kProviderItemDomain, provider_item_value(change));
}

}  // namespace bw
