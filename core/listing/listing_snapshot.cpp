/*
 * Reads, writes, checks, digests and compares the recorded state of one listing. Text is parsed to
 * a Json tree, its members are laid out in a fixed order, and the struct is filled by position
 * from that layout. Reading checks only presence and type; ranges, units and agreement with the
 * paid rental are left to is_valid_listing_snapshot. The two digest functions share one
 * computation and differ only in whether that check runs first.
 */
#include "core/listing/listing_snapshot.h"

#include <array>

#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/json/compact_writer.h"
#include "core/listing/listing_digest.h"
#include "core/listing/listing_values.h"
#include "core/json/record_reader.h"
#include "core/protocol/value_formats.h"

namespace bw {
namespace {

// The position carries the meaning: read_snapshot_members picks values by index, so a change of
// order or count here must be repeated there.
constexpr std::array<std::string_view, 13> kSnapshotMembers = {
    "rig_id", "algorithm", "advertised_capacity", "advertised_unit", "currency",
    "price",  "price_unit", "autoprice",          "min_hours",       "max_hours",
    "extensions", "currently_rented", "paid_rental"};
// Lets a missing member through as a null pointer; the readers below then refuse it for everything
// but `paid_rental`.
constexpr auto kSnapshotRules = rules_all_may_be_missing(kSnapshotMembers);

bool read_snapshot_text(const Json* value, std::string& out) {
  if (value == nullptr || !value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

bool read_snapshot_bool(const Json* value, bool& out) {
  if (value == nullptr || !value->is_boolean()) return false;
  out = value->get<bool>();
  return true;
}

bool read_snapshot_hours(const Json* value, std::uint32_t& out) {
  if (value == nullptr) return false;
  auto number = as_u32(*value);
  if (!number) return false;
  out = *number;
  return true;
}

// `values` in declaration order; only `paid_rental` may be missing.
std::optional<ListingSnapshot> read_snapshot_members(const std::array<const Json*, 13>& v) {
  ListingSnapshot s;
  if (v[0] == nullptr) return std::nullopt;
  auto rig = as_u64(*v[0]);
  if (!rig) return std::nullopt;
  s.rig_id = *rig;
  if (!read_snapshot_text(v[1], s.algorithm) || !read_snapshot_text(v[2], s.advertised_capacity) ||
      !read_snapshot_text(v[3], s.advertised_unit) || !read_snapshot_text(v[4], s.currency) ||
      !read_snapshot_text(v[5], s.price) || !read_snapshot_text(v[6], s.price_unit) ||
      !read_snapshot_bool(v[7], s.autoprice) || !read_snapshot_hours(v[8], s.min_hours) ||
      !read_snapshot_hours(v[9], s.max_hours) || !read_snapshot_bool(v[10], s.extensions) ||
      !read_snapshot_bool(v[11], s.currently_rented)) {
    return std::nullopt;
  }
  // Missing and null both mean no paid rental. A value that is present but unreadable fails the
  // whole snapshot, so it cannot pass for an unrented listing.
  if (v[12] != nullptr && !v[12]->is_null()) {
    auto fingerprint = paid_rental_fingerprint_from_value(*v[12]);
    if (!fingerprint) return std::nullopt;
    s.paid_rental = std::move(fingerprint).value();
  }
  return s;
}

}  // namespace

Json listing_snapshot_to_value(const ListingSnapshot& s) {
  Json value = Json::object();
  value["rig_id"] = s.rig_id;
  value["algorithm"] = s.algorithm;
  value["advertised_capacity"] = s.advertised_capacity;
  value["advertised_unit"] = s.advertised_unit;
  serialize_currency_field(value, s.currency);
  value["price"] = s.price;
  value["price_unit"] = s.price_unit;
  value["autoprice"] = s.autoprice;
  value["min_hours"] = s.min_hours;
  value["max_hours"] = s.max_hours;
  value["extensions"] = s.extensions;
  value["currently_rented"] = s.currently_rented;
  // Written as null when there is no rental, so the member is present either way; the reader takes
  // null back as unset.
  value["paid_rental"] =
      s.paid_rental ? paid_rental_fingerprint_to_value(*s.paid_rental) : Json(nullptr);
  return value;
}

PricingStatus write_listing_snapshot_json(const ListingSnapshot& s, std::string& out) {
  CompactWriter w;
  w.begin_object();
  w.key("rig_id").u64(s.rig_id);
  w.key("algorithm").text(s.algorithm);
  w.key("advertised_capacity").text(s.advertised_capacity);
  w.key("advertised_unit").text(s.advertised_unit);
  w.key("currency").text(s.currency);
  w.key("price").text(s.price);
  w.key("price_unit").text(s.price_unit);
  w.key("autoprice").boolean(s.autoprice);
  w.key("min_hours").u64(s.min_hours);
  w.key("max_hours").u64(s.max_hours);
  w.key("extensions").boolean(s.extensions);
  w.key("currently_rented").boolean(s.currently_rented);
  w.key("paid_rental");
  if (s.paid_rental) {
    // The fingerprint is built as separate text and then inserted as a finished JSON value. If
    // that fails, the function returns before `out` is touched.
    std::string fingerprint;
    BW_TRY_STATUS(write_paid_rental_fingerprint_json(*s.paid_rental, fingerprint));
    w.raw_value(fingerprint);
  } else {
    w.null();
  }
  w.end_object();
  auto text = w.take_plain();
  if (!text) return Err{PricingFailure::Malformed};
  out += *text;
  return Ok<PricingFailure>();
}

PricingResult<ListingSnapshot> listing_snapshot_from_value(const Json& value) {
  std::array<const Json*, 13> values{};
  auto members = read_record_members(value, kSnapshotRules, kSnapshotRules.size());
  if (!members) {
    return Err{PricingFailure::Mismatch};
  }
  std::copy(members->begin(), members->end(), values.begin());
  auto snapshot = read_snapshot_members(values);
  if (!snapshot) return Err{PricingFailure::Mismatch};
  return std::move(*snapshot);
}

PricingResult<ListingSnapshot> read_listing_snapshot(std::string_view text) {
  auto tree = parse_strict_json(text);
  if (!tree) return Err{PricingFailure::Malformed};
  auto snapshot = listing_snapshot_from_value(*tree);
  // A snapshot of the wrong shape is Mismatch from the tree reader but Malformed here, the same
  // kind as unparsable text.
  if (!snapshot) return Err{PricingFailure::Malformed};
  return std::move(snapshot).value();
}

// Stops at the first broken rule, so the order decides the kind: a minimum of 2 hours with a badly
// formed price gives Mismatch, not Decimal. Zero tests come after the form tests because they read
// the amount as a decimal.
PricingStatus is_valid_listing_snapshot(const ListingSnapshot& s) {
  constexpr auto bad = PricingFailure::Mismatch;
  if (s.rig_id == 0) return Err{bad};
  if (!is_printable_ascii(s.algorithm, 1, 64)) return Err{bad};
  // Together these also keep the maximum at 3 or more; equal bounds pass.
  if (s.min_hours < 3 || s.max_hours < s.min_hours) return Err{bad};
  if (!is_decimal_amount(s.advertised_capacity)) return Err{PricingFailure::Decimal};
  if (!is_listing_hash_unit(s.advertised_unit)) return Err{bad};
  if (!is_supported_currency(s.currency)) return Err{bad};
  if (!is_decimal_amount(s.price)) return Err{PricingFailure::Decimal};
  if (!is_listing_hash_unit(s.price_unit)) return Err{bad};
  if (is_zero_amount(s.advertised_capacity)) return Err{bad};
  if (is_zero_amount(s.price)) return Err{bad};
  if (!s.paid_rental) {
    // A listing marked as rented must say which rental it is. The reverse is allowed: a
    // fingerprint with `currently_rented` false goes on to the checks below.
    if (s.currently_rented) return Err{bad};
    return Ok<PricingFailure>();
  }
  const PaidRentalFingerprint& rental = *s.paid_rental;
  BW_TRY_STATUS(is_valid_paid_rental_fingerprint(rental));
  // The rental must describe this same rig as advertised. Capacity is compared as text, so "1.0"
  // against "1.00" is refused even though the amounts are equal.
  if (rental.rig_id != s.rig_id || rental.algorithm != s.algorithm ||
      rental.advertised_capacity != s.advertised_capacity ||
      rental.advertised_unit != s.advertised_unit) {
    return Err{bad};
  }
  return Ok<PricingFailure>();
}

// Refuses an invalid snapshot with the check's own failure; for a valid one the result equals
// readback_snapshot_digest.
PricingResult<std::string> listing_snapshot_digest(const ListingSnapshot& snapshot) {
  BW_TRY_STATUS(is_valid_listing_snapshot(snapshot));
  return readback_snapshot_digest(snapshot);
}

// Applies no validity rule, so a snapshot that is_valid_listing_snapshot would refuse can still be
// digested. Callers that need that guarantee should use listing_snapshot_digest.
PricingResult<std::string> readback_snapshot_digest(const ListingSnapshot& snapshot) {
  return listing_domain_digest(kListingSnapshotDomain, listing_snapshot_to_value(snapshot));
}

bool compare_listing_snapshots(const ListingSnapshot& a, const ListingSnapshot& b) {
  return a == b;
}

}  // namespace bw
