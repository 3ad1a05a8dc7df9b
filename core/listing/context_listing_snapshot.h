#pragma once
// The listing snapshot and paid-rental fingerprint of one rig, built from a
// verified provider context document. Every value must be in its one
// accepted spelling; lookups are by exact bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/value_formats.h"
#include "core/listing/listing_snapshot.h"
#include "core/context/context_data.h"

namespace bw {

// A marketplace hash unit in the lower-case form of the listing records:
// ASCII-lower-cased, with the plain unit "h" (which the service writes as
// "H") spelled "hash"; then parse_hash_unit (Invalid).
ValueResult<std::string> listing_hash_unit(std::string_view marketplace_unit);

// `seconds` as "YYYY-MM-DD hh:mm:ss UTC"; nothing outside the years 1970 to
// 9999.
std::optional<std::string> format_utc_timestamp(std::uint64_t seconds);

// The fingerprint of one contract on rig `rig_id`: ids and amounts in their
// forms, the original rate unit present and copied unchanged, times
// formatted, period 86,400; then the fingerprint check (its kind).
ValueResult<PaidRentalFingerprint> make_paid_rental_from_contract(const Contract& contract,
                                                                  std::uint64_t rig_id);

// Assembles a snapshot from converted values and applies the snapshot check
// (its kind).
ValueResult<ListingSnapshot> make_listing_snapshot(
    std::uint64_t rig_id, std::string algorithm, std::string advertised_capacity,
    std::string advertised_unit, std::string currency, std::string price, std::string price_unit,
    bool autoprice, std::uint32_t min_hours, std::uint32_t max_hours, bool extensions,
    bool currently_rented, std::optional<PaidRentalFingerprint> paid_rental);

// The snapshot of rig `rig_id` priced in `currency`: the first listing of
// the rig, its one enabled entry of the currency, exact decimal hours, the
// rig's single contract (none: no paid rental; two or more: Invalid).
ValueResult<ListingSnapshot> make_context_listing_snapshot(const ContextData& context,
                                                           std::string_view rig_id,
                                                           std::string_view currency);

}  // namespace bw
