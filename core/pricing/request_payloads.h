#pragma once
// The payload of each pricing request, and the economics reference: the four
// digests that tie a signed recommendation or permit to the owner's
// economics, read from the object that carries them side by side.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"

namespace bw {

// True when `payload` is an object with exactly the members of `operation`
// ("pricing_challenge" single rig or shared cohort, "pricing_recommend",
// "pricing_permit", "pricing_recover") and passes their rules. Any other
// operation text is refused.
bool is_valid_pricing_request_payload(std::string_view operation, const Json& payload);

// The four member names, in their order.
inline constexpr std::string_view kEconomicsReferenceMembers[4] = {
    "economics_reference", "effective_settings_digest", "commercial_policy_digest",
    "fx_reference"};

struct EconomicsReference {
  std::string economics_reference;
  std::string effective_settings_digest;
  std::string commercial_policy_digest;
  std::string fx_reference;

  friend bool operator==(const EconomicsReference&, const EconomicsReference&) = default;
};

enum class EconomicsReferenceState : std::uint8_t { Present, Absent, Malformed };

struct EconomicsReferenceReading {
  EconomicsReferenceState state = EconomicsReferenceState::Malformed;
  EconomicsReference reference;  // filled only when Present
};

// True when `value` is an object holding all four member names, whatever their values.
bool has_economics_reference_members(const Json& value);

// Present (four 64-hex texts), absent (none of the four, when `allow_absent`;
// or all four null, always), or malformed (anything else, a non-object too).
EconomicsReferenceReading read_economics_reference(const Json& value, bool allow_absent);

// The expectation of a "pricing_permit" request: challenge_id,
// pricing_context_digest, market_snapshot_id, candidate_price, authority_until
// and the economics reference. The legacy reading (stored records) also
// accepts an expectation with none of the four economics members.
bool is_valid_permit_expectation(const Json& expected, bool legacy_reading);

}  // namespace bw
