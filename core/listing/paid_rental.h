#pragma once
// The one paid rental running on a listing when it was observed.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"
#include "core/protocol/pricing_failure.h"
#include "core/util/result.h"

namespace bw {

inline constexpr std::uint64_t kPaidRentalPeriodSeconds = 86400;

struct PaidRentalFingerprint {
  std::uint64_t rental_id = 0;
  std::uint64_t rig_id = 0;
  std::string algorithm;
  std::string advertised_capacity;
  std::string advertised_unit;
  std::string currency;
  std::string listing_price;
  std::string listing_unit;
  std::string original_price;
  std::string original_unit;
  std::string paid_amount;
  std::uint64_t period_seconds = kPaidRentalPeriodSeconds;
  std::string start;
  std::string end;
  std::string length_hours;
  std::string extended_hours;

  friend bool operator==(const PaidRentalFingerprint&, const PaidRentalFingerprint&) = default;
};

enum class FingerprintReadError : std::uint8_t {
  Malformed = 0,      // not the record's JSON form
  InvalidPeriod = 1,  // an unsigned period other than 86400
};

// Object (any order) or array of 16 in declaration order; no validity rule.
Result<PaidRentalFingerprint, FingerprintReadError> paid_rental_fingerprint_from_value(
    const Json& value);
Result<PaidRentalFingerprint, FingerprintReadError> read_paid_rental_fingerprint(
    std::string_view text);

// 16 members in declaration order; ids and period as integers.
Json paid_rental_fingerprint_to_value(const PaidRentalFingerprint& fingerprint);
PricingStatus write_paid_rental_fingerprint_json(const PaidRentalFingerprint& fingerprint,
                                                 std::string& out);

// The sixteen rules in order; Decimal for a malformed amount, Mismatch otherwise.
PricingStatus is_valid_paid_rental_fingerprint(const PaidRentalFingerprint& fingerprint);

// Validity first (its kind), then the digest under "paid-rental-fingerprint".
PricingResult<std::string> paid_rental_digest(const PaidRentalFingerprint& fingerprint);

// Copies the texts, sets the period, checks; the record or the kind.
PricingResult<PaidRentalFingerprint> make_paid_rental_fingerprint(
    std::uint64_t rental_id, std::uint64_t rig_id, std::string_view algorithm,
    std::string_view advertised_capacity, std::string_view advertised_unit,
    std::string_view currency, std::string_view listing_price, std::string_view listing_unit,
    std::string_view original_price, std::string_view original_unit,
    std::string_view paid_amount, std::uint64_t period_seconds, std::string_view start,
    std::string_view end, std::string_view length_hours, std::string_view extended_hours);

// All sixteen members equal, texts byte for byte.
bool compare_paid_rental_fingerprints(const PaidRentalFingerprint& a,
                                      const PaidRentalFingerprint& b);

}  // namespace bw
