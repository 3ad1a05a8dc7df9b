/*
 * Turns the text fields of a context document into one checked ListingSnapshot for a rig and a
 * currency. make_context_listing_snapshot selects the listing, the price entry and the contract,
 * has make_paid_rental_from_contract turn a contract into a fingerprint, and hands the converted
 * values to make_listing_snapshot, where the snapshot check runs last. The first value that is not
 * in its accepted form ends the build with a ValueRefusal, so no partial snapshot comes out. No
 * state is kept between calls.
 */
#include "core/listing/context_listing_snapshot.h"

#include <charconv>
#include <chrono>
#include <cstdio>

#include "core/listing/paid_rental.h"
#include "core/protocol/value_formats.h"
#include "core/util/ascii.h"

namespace bw {
namespace {

// The cast goes by number alone, so renumbering either enum would change the refusals callers see
// without any compile error.
ValueRefusal refusal_of(PricingFailure failure) {
  // The listing checks number these refusals as this family does (1 for an
  // invalid value, 4 for an amount).
  return static_cast<ValueRefusal>(static_cast<std::uint8_t>(failure));
}

// The exact decimal form of an unsigned number: read, written back, and the
// written text equal to the original byte for byte.
template <class Unsigned>
std::optional<Unsigned> exact_decimal(std::string_view text) {
  Unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character that is no digit, so "12h" leaves ptr before end.
  // Empty text, a minus sign and a number too large for the type come back as an error code.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  // Refuses leading zeros: "007" reads as 7, and 7 is written back as "7".
  if (std::to_string(value) != text) return std::nullopt;
  return value;
}

}  // namespace

ValueResult<std::string> listing_hash_unit(std::string_view marketplace_unit) {
  std::string unit = ascii_lower(marketplace_unit);
  // The service writes plain hashes as "H", which the listing records spell
  // "hash"; lower-casing alone would give "h" and refuse every such rig.
  if (unit == "h") unit = "hash";
  return parse_hash_unit(unit);
}

std::optional<std::string> format_utc_timestamp(std::uint64_t seconds) {
  // 10000-01-01 00:00:00 UTC: a later year has no four-digit text.
  constexpr std::uint64_t kYear10000 = 253'402'300'800;
  if (seconds >= kYear10000) return std::nullopt;
  // Splits the count into whole days and the rest of a day. 90,061 seconds are day 1 and 3,661
  // seconds, which gives "1970-01-02 01:01:01 UTC".
  const std::uint64_t of_day = seconds % 86'400;
  const std::chrono::year_month_day date{
      std::chrono::sys_days(std::chrono::days(static_cast<std::int64_t>(seconds / 86'400)))};
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u UTC", static_cast<int>(date.year()),
                              static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                              static_cast<unsigned>(of_day / 3600), static_cast<unsigned>(of_day / 60 % 60),
                              static_cast<unsigned>(of_day % 60));
  // Ten characters of date, a space, eight of time and four for " UTC" make 23; another count
  // means snprintf failed or a field came out wider than its place.
  if (n != 23) return std::nullopt;
  return std::string(text, 23);
}

ValueResult<PaidRentalFingerprint> make_paid_rental_from_contract(const Contract& c,
                                                                  std::uint64_t rig_id) {
  const auto rental_id = exact_decimal<std::uint64_t>(c.rental_id);
  if (!rental_id || *rental_id == 0) return Err{ValueRefusal::Invalid};
  // Tested before the fingerprint call because the optional is dereferenced there.
  if (!c.original_rate_unit) return Err{ValueRefusal::Invalid};
  BW_TRY(auto capacity, parse_decimal_amount(c.advertised.amount));
  BW_TRY(auto capacity_unit, listing_hash_unit(c.advertised.unit));
  if (!is_supported_currency(c.currency)) return Err{ValueRefusal::Invalid};
  BW_TRY(auto price, parse_decimal_amount(c.price));
  BW_TRY(auto price_unit, listing_hash_unit(c.rate_unit));
  BW_TRY(auto original_price, parse_decimal_amount(c.original_price));
  BW_TRY(auto paid, parse_decimal_amount(c.paid));
  auto start = format_utc_timestamp(c.starts_at);
  auto end = format_utc_timestamp(c.ends_at);
  // Only a time in the year 10000 or later fails here; the order of start and end is not compared
  // at this point.
  if (!start || !end) return Err{ValueRefusal::Invalid};
  BW_TRY(auto length, parse_decimal_amount(c.length_hours));
  BW_TRY(auto extended, parse_decimal_amount(c.extended_hours));
  // The contract's own period is not used: a fingerprint always covers a day.
  BW_TRY_AS(refusal_of, auto fingerprint,
            make_paid_rental_fingerprint(*rental_id, rig_id, c.algorithm, capacity, capacity_unit, c.currency, price,
                                         price_unit, original_price, *c.original_rate_unit, paid,
                                         kPaidRentalPeriodSeconds, *start, *end, length, extended));
  return fingerprint;
}

ValueResult<ListingSnapshot> make_listing_snapshot(
    std::uint64_t rig_id, std::string algorithm, std::string advertised_capacity,
    std::string advertised_unit, std::string currency, std::string price, std::string price_unit,
    bool autoprice, std::uint32_t min_hours, std::uint32_t max_hours, bool extensions,
    bool currently_rented, std::optional<PaidRentalFingerprint> paid_rental) {
  ListingSnapshot s;
  s.rig_id = rig_id;
  s.algorithm = std::move(algorithm);
  s.advertised_capacity = std::move(advertised_capacity);
  s.advertised_unit = std::move(advertised_unit);
  s.currency = std::move(currency);
  s.price = std::move(price);
  s.price_unit = std::move(price_unit);
  s.autoprice = autoprice;
  s.min_hours = min_hours;
  s.max_hours = max_hours;
  s.extensions = extensions;
  s.currently_rented = currently_rented;
  s.paid_rental = std::move(paid_rental);
  // The check has to stay after the last assignment, since a field set later would leave the
  // function unchecked.
  BW_TRY_STATUS_AS(refusal_of, is_valid_listing_snapshot(s));
  return s;
}

ValueResult<ListingSnapshot> make_context_listing_snapshot(const ContextData& context,
                                                           std::string_view rig_id,
                                                           std::string_view currency) {
  const Listing* listing = nullptr;
  // The first match wins and later listings with the same id are ignored, unlike price entries and
  // contracts, where a second match refuses the build.
  for (const Listing& l : context.listings) {
    if (l.rig_id == rig_id) {
      listing = &l;
      break;
    }
  }
  if (listing == nullptr) return Err{ValueRefusal::Invalid};

  const CurrencyPrice* entry = nullptr;
  for (const CurrencyPrice& p : listing->prices) {
    // Disabled entries are skipped before the duplicate test, so one enabled and one disabled
    // entry of the same currency are accepted.
    if (p.currency != currency || !p.enabled) continue;
    if (entry != nullptr) return Err{ValueRefusal::Invalid};  // two enabled entries
    entry = &p;
  }
  if (entry == nullptr) return Err{ValueRefusal::Invalid};

  // Hours must fit 32 bits: "4294967295" passes and "4294967296" is refused.
  const auto min_hours = exact_decimal<std::uint32_t>(listing->minimum_hours);
  const auto max_hours = exact_decimal<std::uint32_t>(listing->maximum_hours);
  if (!min_hours || !max_hours) return Err{ValueRefusal::Invalid};
  // The lookup above compares text, so an id such as "042" could match a listing spelled the same
  // way; it is refused here because the snapshot needs the plain number.
  const auto rig = exact_decimal<std::uint64_t>(rig_id);
  if (!rig || *rig == 0) return Err{ValueRefusal::Invalid};

  const Contract* contract = nullptr;
  for (const Contract& c : context.contracts) {
    if (c.rig_id != rig_id) continue;
    if (contract != nullptr) return Err{ValueRefusal::Invalid};  // ambiguous rental
    contract = &c;
  }
  // Stays empty when the rig has no contract. The listing's own rented flag is passed on
  // separately and is not compared with it here.
  std::optional<PaidRentalFingerprint> paid_rental;
  if (contract != nullptr) {
    BW_TRY(auto fingerprint, make_paid_rental_from_contract(*contract, *rig));
    paid_rental = std::move(fingerprint);
  }

  BW_TRY(auto capacity, parse_decimal_amount(listing->advertised.amount));
  BW_TRY(auto capacity_unit, listing_hash_unit(listing->advertised.unit));
  BW_TRY(auto chosen_currency, parse_currency(currency));
  BW_TRY(auto price, parse_decimal_amount(entry->price));
  BW_TRY(auto price_unit, listing_hash_unit(listing->rate_unit));
  return make_listing_snapshot(*rig, listing->algorithm, std::move(capacity),
                               std::move(capacity_unit), std::move(chosen_currency),
                               std::move(price), std::move(price_unit), entry->autoprice,
                               *min_hours, *max_hours, listing->extensions, listing->rented,
                               std::move(paid_rental));
}

}  // namespace bw
