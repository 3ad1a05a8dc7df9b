/*
 * Moves a listing authority between JSON and memory and decides whether its parts agree.
 * listing_authority_from_value reads the shape only; decode_listing_authority puts a size limit
 * before that and the full check after it. The check recomputes the digests from the operation and
 * the snapshot, and the digest, prepare and expand functions run it before they use the record.
 * The two writers do not check, so their callers must know what they pass.
 */
#include "core/listing/listing_authority.h"

#include <array>

#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/json/compact_writer.h"
#include "core/listing/listing_digest.h"
#include "core/json/record_reader.h"
#include "core/util/hex.h"

namespace bw {
namespace {

// The position of a name is the index that read_authority_members uses, so v[5] is the rental
// digest. Reordering the names without changing the indexes there would load values into the wrong
// fields.
constexpr std::array<std::string_view, 9> kAuthorityMembers = {
    "protocol",    "endpoint",    "operation",       "before_snapshot", "before_snapshot_digest",
    "paid_rental_fingerprint_digest", "item_digest", "body_digest",     "authority_until"};
constexpr auto kAuthorityRules = rules_all_may_be_missing(kAuthorityMembers);

bool read_authority_text(const Json* value, std::string& out) {
  if (value == nullptr || !value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

std::optional<PreparedListingAuthorityV2> read_authority_members(const std::array<const Json*, 9>& v) {
  PreparedListingAuthorityV2 a;
  if (!read_authority_text(v[0], a.protocol) || !read_authority_text(v[1], a.endpoint)) return std::nullopt;
  // Both readers below take a reference, so the pointers must be tested before they are
  // dereferenced.
  if (v[2] == nullptr || v[3] == nullptr) return std::nullopt;
  auto op = listing_operation_from_value(*v[2]);
  if (!op) return std::nullopt;
  a.operation = std::move(op).value();
  auto snapshot = listing_snapshot_from_value(*v[3]);
  if (!snapshot) return std::nullopt;
  a.before_snapshot = std::move(snapshot).value();
  if (!read_authority_text(v[4], a.before_snapshot_digest)) return std::nullopt;
  // A missing member and a JSON null both mean that there is no rental digest; any other value
  // must be a string.
  if (v[5] != nullptr && !v[5]->is_null()) {
    std::string digest;
    if (!read_authority_text(v[5], digest)) return std::nullopt;
    a.paid_rental_fingerprint_digest = std::move(digest);
  }
  if (!read_authority_text(v[6], a.item_digest) || !read_authority_text(v[7], a.body_digest)) return std::nullopt;
  if (v[8] == nullptr) return std::nullopt;
  auto until = as_u64(*v[8]);
  if (!until) return std::nullopt;
  a.authority_until = *until;
  return a;
}

}  // namespace

PricingResult<PreparedListingAuthorityV2> listing_authority_from_value(const Json& value) {
  std::array<const Json*, 9> values{};
  auto members = read_record_members(value, kAuthorityRules, kAuthorityRules.size());
  if (!members) {
    return Err{PricingFailure::Mismatch};
  }
  std::copy(members->begin(), members->end(), values.begin());
  auto authority = read_authority_members(values);
  if (!authority) return Err{PricingFailure::Mismatch};
  return std::move(*authority);
}

PricingResult<PreparedListingAuthorityV2> decode_listing_authority(std::string_view text) {
  // Tested before parsing, so that the parser's work is bounded by the limit.
  if (text.size() > kMaxListingRecordBytes) return Err{PricingFailure::TooLarge};
  auto tree = parse_strict_json(text);
  if (!tree) return Err{PricingFailure::Malformed};
  auto authority = listing_authority_from_value(*tree);
  // The reader reports Mismatch, which becomes Malformed here because in this function it is the
  // text that could not be read.
  if (!authority) return Err{PricingFailure::Malformed};
  BW_TRY_STATUS(is_valid_prepared_listing_authority(*authority));
  return std::move(authority).value();
}

// The nested records are first written to strings of their own, and `out` is extended only once
// the whole text exists, so a failure leaves it unchanged.
PricingStatus write_listing_authority_json(const PreparedListingAuthorityV2& a, std::string& out) {
  CompactWriter w;
  w.begin_object();
  w.key("protocol").text(a.protocol);
  w.key("endpoint").text(a.endpoint);
  std::string operation;
  BW_TRY_STATUS(write_listing_operation_json(a.operation, operation));
  w.key("operation").raw_value(operation);
  std::string snapshot;
  BW_TRY_STATUS(write_listing_snapshot_json(a.before_snapshot, snapshot));
  w.key("before_snapshot").raw_value(snapshot);
  w.key("before_snapshot_digest").text(a.before_snapshot_digest);
  w.key("paid_rental_fingerprint_digest").optional_text(a.paid_rental_fingerprint_digest);
  w.key("item_digest").text(a.item_digest);
  w.key("body_digest").text(a.body_digest);
  w.key("authority_until").u64(a.authority_until);
  w.end_object();
  auto text = w.take_plain();
  if (!text) return Err{PricingFailure::Malformed};
  out += *text;
  return Ok<PricingFailure>();
}

Json listing_authority_to_value(const PreparedListingAuthorityV2& a) {
  Json value = Json::object();
  value["protocol"] = a.protocol;
  value["endpoint"] = a.endpoint;
  value["operation"] = listing_operation_to_value(a.operation);
  value["before_snapshot"] = listing_snapshot_to_value(a.before_snapshot);
  value["before_snapshot_digest"] = a.before_snapshot_digest;
  // Null is written instead of leaving the member out, because the digest covers the members
  // present and would come out differently without it.
  value["paid_rental_fingerprint_digest"] = a.paid_rental_fingerprint_digest
                                                ? Json(*a.paid_rental_fingerprint_digest)
                                                : Json(nullptr);
  value["item_digest"] = a.item_digest;
  value["body_digest"] = a.body_digest;
  value["authority_until"] = a.authority_until;
  return value;
}

// Runs the constant and format tests before the nested checks and the hashing, so a plainly wrong
// record is refused without computing a digest.
PricingStatus is_valid_prepared_listing_authority(const PreparedListingAuthorityV2& a) {
  constexpr auto bad = PricingFailure::Mismatch;
  if (a.protocol != kListingUpdateProtocol) return Err{bad};
  if (a.endpoint != kListingEndpoint) return Err{bad};
  // Only zero is refused; no clock is read here, so whether the time has passed is for the caller
  // to decide.
  if (a.authority_until == 0) return Err{bad};
  if (!is_digest_text(a.before_snapshot_digest) || !is_digest_text(a.item_digest) ||
      !is_digest_text(a.body_digest)) {
    return Err{bad};
  }
  BW_TRY_STATUS(is_valid_listing_operation(a.operation));
  BW_TRY_STATUS(is_valid_listing_snapshot(a.before_snapshot));
  // Recomputing the digest ties it to the contents: a snapshot changed in one field no longer
  // matches the digest stored beside it.
  BW_TRY(auto snapshot_digest, listing_snapshot_digest(a.before_snapshot));
  if (snapshot_digest != a.before_snapshot_digest) return Err{bad};
  // Rental and digest must be present together or absent together. The digest's format needs no
  // test of its own, because it has to equal the computed text.
  if (a.before_snapshot.paid_rental) {
    BW_TRY(auto rental_digest, paid_rental_digest(*a.before_snapshot.paid_rental));
    if (!a.paid_rental_fingerprint_digest || *a.paid_rental_fingerprint_digest != rental_digest) {
      return Err{bad};
    }
  } else if (a.paid_rental_fingerprint_digest) {
    return Err{bad};
  }
  // The rig id passed is the snapshot's own, so the rig comparison inside can fail only for zero.
  BW_TRY(auto change, check_operation_against_snapshot(a.before_snapshot.rig_id, a.operation, a.before_snapshot));
  // Two digests cover the same change: this one hashes the item as a value, the next the exact
  // request bytes, including their member order.
  BW_TRY(auto item, provider_item_digest(change));
  if (item != a.item_digest) return Err{bad};
  BW_TRY(auto body, mrr_body_digest(change));
  if (body != a.body_digest) return Err{bad};
  return Ok<PricingFailure>();
}

PricingResult<std::string> listing_authority_digest(const PreparedListingAuthorityV2& authority) {
  BW_TRY_STATUS(is_valid_prepared_listing_authority(authority));
  return listing_domain_digest(kListingAuthorityDomain, listing_authority_to_value(authority));
}

PricingResult<PreparedListingChange> prepare_listing_update(
    const PreparedListingAuthorityV2& authority) {
  BW_TRY_STATUS(is_valid_prepared_listing_authority(authority));
  // The check above has already made this change but returns only a status, so it is made again to
  // hand it out.
  return check_operation_against_snapshot(authority.before_snapshot.rig_id, authority.operation,
                                          authority.before_snapshot);
}

PricingResult<ListingSnapshot> expand_listing_authority(
    const PreparedListingAuthorityV2& authority) {
  BW_TRY_STATUS(is_valid_prepared_listing_authority(authority));
  // Starts from a copy, so the members the operation does not touch, such as the paid rental, are
  // expected to read back unchanged.
  ListingSnapshot expected = authority.before_snapshot;
  const ListingOperation& op = authority.operation;
  if (changes_price(op)) {
    expected.price = op.price;
    // The request body sends autoprice as false with each price change, so the readback must show
    // it off.
    expected.autoprice = false;
  }
  if (changes_settings(op)) {
    // An unset change keeps the old value: hours 3 to 24 with only max_hours 48 set become 3 to
    // 48.
    if (op.changes.min_hours) expected.min_hours = *op.changes.min_hours;
    if (op.changes.max_hours) expected.max_hours = *op.changes.max_hours;
    if (op.changes.extensions) expected.extensions = *op.changes.extensions;
  }
  BW_TRY_STATUS(is_valid_listing_snapshot(expected));
  return expected;
}

}  // namespace bw
