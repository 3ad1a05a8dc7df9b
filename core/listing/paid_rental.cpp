/*
 * Moves a paid rental between JSON, the in-memory record and its digest. Reading goes from text to
 * a tree, to sixteen value pointers, to the record, and checks form and period but not the other
 * validity rules. Digesting and making a record from parts do run the full check first. The reader
 * and the text writer share one member table and one slot table, so both depend on the same index
 * order.
 */
#include "core/listing/paid_rental.h"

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

// The position in this table is the member's identity in read_slots, text_slots and the text
// writer. Indices 0, 1 and 11 are the integers, the rest are texts. Moving a name means moving its
// slot and the literal indices with it.
constexpr std::array<std::string_view, 16> kFingerprintMembers = {
    "rental_id",     "rig_id",      "algorithm",      "advertised_capacity",
    "advertised_unit", "currency",  "listing_price",  "listing_unit",
    "original_price", "original_unit", "paid_amount", "period_seconds",
    "start",         "end",         "length_hours",   "extended_hours"};
constexpr auto kFingerprintRules = rules_all_may_be_missing(kFingerprintMembers);

// The texts of a record in declaration order (indices as in kFingerprintMembers).
std::array<std::string*, 16> text_slots(PaidRentalFingerprint& f) {
  // A null slot marks an integer member, which the callers handle by index. The other pointers aim
  // into `f`, so they are usable just as long as that record lives.
  return {nullptr,           nullptr,        &f.algorithm,     &f.advertised_capacity,
          &f.advertised_unit, &f.currency,   &f.listing_price, &f.listing_unit,
          &f.original_price, &f.original_unit, &f.paid_amount, nullptr,
          &f.start,          &f.end,         &f.length_hours,  &f.extended_hours};
}

// The first bad member in index order decides the error. With "start" absent and a period of 3600
// the result is InvalidPeriod; with a number as "algorithm" as well, index 2 fails before index 11
// is reached and the result is Malformed.
Result<PaidRentalFingerprint, FingerprintReadError> read_slots(
    const std::array<const Json*, 16>& values) {
  PaidRentalFingerprint record;
  auto slots = text_slots(record);
  // Present members are read first; a missing one is reported only after
  // them, so a wrong period is named even when another member is missing.
  bool missing = false;
  for (std::size_t i = 0; i < kFingerprintMembers.size(); ++i) {
    const Json* value = values[i];
    if (value == nullptr) {
      missing = true;
      continue;
    }
    if (slots[i] != nullptr) {
      // No conversion is tried: an amount given as a JSON number is refused, since its original
      // spelling could not be kept.
      if (!value->is_string()) return Err{FingerprintReadError::Malformed};
      *slots[i] = value->get<std::string>();
      continue;
    }
    auto number = as_u64(*value);
    if (!number) return Err{FingerprintReadError::Malformed};
    if (i == 0) record.rental_id = *number;
    if (i == 1) record.rig_id = *number;
    if (i == 11) {
      // A period that is not an unsigned integer has already left as Malformed, so InvalidPeriod
      // means a well-formed number with another value.
      if (*number != kPaidRentalPeriodSeconds) return Err{FingerprintReadError::InvalidPeriod};
      record.period_seconds = *number;
    }
  }
  if (missing) return Err{FingerprintReadError::Malformed};
  return record;
}

}  // namespace

Result<PaidRentalFingerprint, FingerprintReadError> paid_rental_fingerprint_from_value(
    const Json& value) {
  std::array<const Json*, 16> values{};
  // More members than names cannot be a valid record, so such an object is refused before its
  // members are looked up.
  if (value.is_object() && value.size() > kFingerprintMembers.size()) {
    return Err{FingerprintReadError::Malformed};
  }
  auto members = read_record_members(value, kFingerprintRules, kFingerprintRules.size());
  if (!members) {
    return Err{FingerprintReadError::Malformed};
  }
  // Just the pointers are copied here; they still refer to the JSON tree while read_slots runs.
  std::copy(members->begin(), members->end(), values.begin());
  return read_slots(values);
}

Result<PaidRentalFingerprint, FingerprintReadError> read_paid_rental_fingerprint(
    std::string_view text) {
  auto tree = parse_strict_json(text);
  if (!tree) return Err{FingerprintReadError::Malformed};
  // The tree is local, which is fine because read_slots copies the texts out and the returned
  // record owns them.
  return paid_rental_fingerprint_from_value(*tree);
}

// This value is what paid_rental_digest hashes, so a change to a name or to a value's type here
// also changes what is digested.
Json paid_rental_fingerprint_to_value(const PaidRentalFingerprint& f) {
  Json value = Json::object();
  value["rental_id"] = f.rental_id;
  value["rig_id"] = f.rig_id;
  value["algorithm"] = f.algorithm;
  value["advertised_capacity"] = f.advertised_capacity;
  value["advertised_unit"] = f.advertised_unit;
  serialize_currency_field(value, f.currency);
  value["listing_price"] = f.listing_price;
  value["listing_unit"] = f.listing_unit;
  value["original_price"] = f.original_price;
  value["original_unit"] = f.original_unit;
  value["paid_amount"] = f.paid_amount;
  value["period_seconds"] = f.period_seconds;
  value["start"] = f.start;
  value["end"] = f.end;
  value["length_hours"] = f.length_hours;
  value["extended_hours"] = f.extended_hours;
  return value;
}

PricingStatus write_paid_rental_fingerprint_json(const PaidRentalFingerprint& fingerprint,
                                                 std::string& out) {
  // text_slots hands out mutable pointers, so it needs a record that is not const; the copy leaves
  // the caller's untouched.
  PaidRentalFingerprint copy = fingerprint;
  auto slots = text_slots(copy);
  CompactWriter w;
  w.begin_object();
  for (std::size_t i = 0; i < kFingerprintMembers.size(); ++i) {
    w.key(kFingerprintMembers[i]);
    if (slots[i] != nullptr) {
      w.text(*slots[i]);
    } else {
      // Three indices have a null slot, so after 0 and 1 the remaining case is 11, the period.
      w.u64(i == 0 ? copy.rental_id : i == 1 ? copy.rig_id : copy.period_seconds);
    }
  }
  w.end_object();
  auto text = w.take_plain();
  // `out` is appended to after the writer has succeeded, so a failure leaves the caller's text as
  // it was.
  if (!text) return Err{PricingFailure::Malformed};
  out += *text;
  return Ok<PricingFailure>();
}

// Returns at the first broken rule, so the order fixes which kind the caller sees: a record with
// rig_id 0 and a listing_price of "1." gives Mismatch, not Decimal.
PricingStatus is_valid_paid_rental_fingerprint(const PaidRentalFingerprint& f) {
  constexpr auto bad = PricingFailure::Mismatch;
  constexpr auto amount = PricingFailure::Decimal;
  if (f.rental_id == 0 || f.rig_id == 0) return Err{bad};
  if (!is_printable_ascii(f.algorithm, 1, 64)) return Err{bad};
  if (!is_printable_ascii(f.original_unit, 1, 32)) return Err{bad};
  if (!is_printable_ascii(f.start, 1, 64)) return Err{bad};
  if (!is_printable_ascii(f.end, 1, 64)) return Err{bad};
  // A wrong period is a plain Mismatch here; the separate InvalidPeriod kind exists on the JSON
  // reading path alone.
  if (f.period_seconds != kPaidRentalPeriodSeconds) return Err{bad};
  if (!is_decimal_amount(f.advertised_capacity)) return Err{amount};
  if (!is_listing_hash_unit(f.advertised_unit)) return Err{bad};
  if (!is_supported_currency(f.currency)) return Err{bad};
  if (!is_decimal_amount(f.listing_price)) return Err{amount};
  if (!is_listing_hash_unit(f.listing_unit)) return Err{bad};
  if (!is_decimal_amount(f.original_price)) return Err{amount};
  if (!is_decimal_amount(f.paid_amount)) return Err{amount};
  if (!is_decimal_amount(f.length_hours)) return Err{amount};
  if (!is_decimal_amount(f.extended_hours)) return Err{amount};
  // Runs last because is_zero_amount assumes well-formed amounts. extended_hours is left out on
  // purpose of the rule: "0" is valid there, while "0.00" as paid_amount is a Mismatch.
  if (is_zero_amount(f.advertised_capacity) || is_zero_amount(f.listing_price) ||
      is_zero_amount(f.original_price) || is_zero_amount(f.paid_amount) ||
      is_zero_amount(f.length_hours)) {
    return Err{bad};
  }
  return Ok<PricingFailure>();
}

PricingResult<std::string> paid_rental_digest(const PaidRentalFingerprint& fingerprint) {
  BW_TRY_STATUS(is_valid_paid_rental_fingerprint(fingerprint));
  return listing_domain_digest(kPaidRentalDomain, paid_rental_fingerprint_to_value(fingerprint));
}

PricingResult<PaidRentalFingerprint> make_paid_rental_fingerprint(
    std::uint64_t rental_id, std::uint64_t rig_id, std::string_view algorithm,
    std::string_view advertised_capacity, std::string_view advertised_unit,
    std::string_view currency, std::string_view listing_price, std::string_view listing_unit,
    std::string_view original_price, std::string_view original_unit,
    std::string_view paid_amount, std::uint64_t period_seconds, std::string_view start,
    std::string_view end, std::string_view length_hours, std::string_view extended_hours) {
  // The record is filled completely before it is checked, because the check works on a whole
  // record. On failure the caller gets the kind and no partial record.
  PaidRentalFingerprint f;
  f.rental_id = rental_id;
  f.rig_id = rig_id;
  f.algorithm = std::string(algorithm);
  f.advertised_capacity = std::string(advertised_capacity);
  f.advertised_unit = std::string(advertised_unit);
  f.currency = std::string(currency);
  f.listing_price = std::string(listing_price);
  f.listing_unit = std::string(listing_unit);
  f.original_price = std::string(original_price);
  f.original_unit = std::string(original_unit);
  f.paid_amount = std::string(paid_amount);
  f.period_seconds = period_seconds;
  f.start = std::string(start);
  f.end = std::string(end);
  f.length_hours = std::string(length_hours);
  f.extended_hours = std::string(extended_hours);
  BW_TRY_STATUS(is_valid_paid_rental_fingerprint(f));
  return f;
}

// Amounts are compared as texts, not as numbers: "1.0" and "1.00" make two fingerprints differ.
bool compare_paid_rental_fingerprints(const PaidRentalFingerprint& a,
                                      const PaidRentalFingerprint& b) {
  return a == b;
}

}  // namespace bw
