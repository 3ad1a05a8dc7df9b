#pragma once
// The listing-update v2 protocol tag and its domain digests: lowercase hex
// SHA-256 of the canonical JSON of {"domain": tag "/" name, "value": value}.

#include <string>
#include <string_view>

#include "core/json/json_fwd.h"
#include "core/protocol/pricing_failure.h"
#include "core/protocol/service_identity.h"

namespace bw {

inline constexpr std::string_view kListingEndpoint = "/rig/batch";

// Domain names of the protocol.
inline constexpr std::string_view kOperationDomain = "operation";
inline constexpr std::string_view kListingSnapshotDomain = "listing-snapshot";
inline constexpr std::string_view kPaidRentalDomain = "paid-rental-fingerprint";
inline constexpr std::string_view kProviderItemDomain = "provider-item";
inline constexpr std::string_view kListingAuthorityDomain = "listing-authority";
inline constexpr std::string_view kAttemptEvidenceDomain = "attempt-not-applied-evidence";
inline constexpr std::string_view kReadbackSettlementDomain =
    "installation-authenticated-readback-settlement";

// The protocol tag, "/" and `name`.
std::string listing_domain_text(std::string_view name);

// The domain digest under any name, unchecked. Malformed when canonical JSON
// refuses the value. The record digests below are built on it.
PricingResult<std::string> listing_domain_digest(std::string_view name, const Json& value);

// The public digest of raw values: accepts only "listing-snapshot",
// "listing-authority", "paid-rental-fingerprint",
// "attempt-not-applied-evidence" and
// "installation-authenticated-readback-settlement" (Mismatch otherwise,
// nothing digested); Malformed when canonical JSON refuses the value.
PricingResult<std::string> listing_update_digest(std::string_view name, const Json& value);

// SHA-256 of the canonical JSON of the value itself, no domain; Malformed
// when canonical JSON refuses it.
PricingResult<std::string> canonical_value_digest(const Json& value);

// Adds `currency` as a JSON string; false when `object` is no object.
bool serialize_currency_field(Json& object, std::string_view currency);

}  // namespace bw
