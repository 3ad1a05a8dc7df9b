#pragma once
// The owner's USD economics of one rig and the effective settings the
// service applies: one eight-member shape, two format tags. Every record in
// memory is a valid one: reading and building apply the amount grammar to
// the seven amounts and the record check (tag, power above zero, fee below
// one). The records keep the amount texts exactly as written.

#include <optional>
#include <string>
#include <string_view>

#include "core/economics/core_error.h"
#include "core/economics/economic_amount.h"
#include "core/economics/economics_read_error.h"
#include "core/economics/owner_economics_wire.h"
#include "core/json/json_fwd.h"

namespace bw {

inline constexpr std::string_view kOwnerEconomicsRevision = "owner-usd-economics-v1";
inline constexpr std::string_view kEffectiveEconomicsRevision = "usd-economics-v1";
inline constexpr std::string_view kOwnerDocumentDigestDomain =
    "velmorant.brackenway.owner-economics/v1/owner-document";
inline constexpr std::string_view kEffectiveSettingsDigestDomain =
    "velmorant.brackenway.owner-economics/v1/effective-settings";

// Reads an owner document: an object of exactly the eight members (any
// order) or an array of the eight in member order; then the record check
// ("invalid owner economics"). JSON null is a wrong type. Nothing of a
// refused record is returned.
EconomicsReadResult<OwnerEconomicsWire> decode_owner_economics(const Json& value);

// The same for effective settings ("invalid effective economics"); JSON
// null reads as no settings.
EconomicsReadResult<std::optional<EconomicSettingsWire>> decode_effective_economics(
    const Json& value);

// A JSON object of the eight members, each a JSON string of the member's text.
Json owner_economics_to_value(const OwnerEconomicsWire& economics);

// Builds the owner's document from the seven amount texts, used exactly as
// given. Invalid for every fault (a text outside the grammar, power 0, a fee
// of one or more); nothing is built.
CoreResult<OwnerEconomicsWire> make_owner_economics(
    std::string_view power_watts, std::string_view electricity_usd_kwh,
    std::string_view fixed_usd_day, std::string_view min_net_usd_day, std::string_view fee_fraction,
    std::string_view minimum_rental_usd, std::string_view provider_minimum_btc);

// Lowercase hex SHA-256 of the canonical JSON of {"domain": tag, "value":
// record object}. Fails (code 3) only when the canonical writer refuses,
// which an all-text record never makes it do.
CoreResult<std::string> owner_economics_document_digest(const OwnerEconomicsWire& economics);
CoreResult<std::string> economic_settings_digest(const EconomicSettingsWire& settings);

}  // namespace bw
