#pragma once
// The economics version identity: what the service states about one stored
// revision of a rig's owner economics. The desktop only reads it (inside an
// economics receipt), checks it and recomputes its version digest, which is
// the revision's economics reference.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/economics/core_error.h"
#include "core/economics/economics_read_error.h"
#include "core/json/json_fwd.h"

namespace bw {

inline constexpr std::string_view kEconomicsVersionDigestDomain =
    "velmorant.brackenway.owner-economics/v1/version";
inline constexpr std::string_view kEconomicsProvider = "miningrigrentals";

// 18 members in declaration (and array) order.
struct EconomicsVersionIdentityWire {
  std::string account_id;
  std::string provider;
  std::string rig_id;
  std::string grant_id;
  std::uint64_t revision = 0;
  std::string creator_client_id;
  std::string creator_session_id;
  std::uint64_t creator_activation_epoch = 0;
  std::uint64_t creator_controller_generation = 0;
  std::string creator_proof_id;
  std::string creator_request_id;
  std::string creator_request_intent;
  std::uint64_t creator_request_issued_at = 0;
  std::uint64_t created_at = 0;
  // A missing and a null member read alike; the difference is not kept.
  std::optional<std::string> previous_economics_reference;
  std::string owner_document_digest;
  std::string commercial_policy_digest;
  std::string effective_settings_digest;

  friend bool operator==(const EconomicsVersionIdentityWire&,
                         const EconomicsVersionIdentityWire&) = default;
};

// Reads the record only (no rules): an object of the 18 members (only
// `previous_economics_reference` may be missing) or an array of exactly 18
// elements in declared order. Texts must be JSON strings, the integers JSON
// integers from 0 to 2^64 - 1, the previous reference a string or null.
EconomicsReadResult<EconomicsVersionIdentityWire> deserialize_version_identity_wire(
    const Json& value);

// True when every rule of the identity holds (provider, rig id, non-zero
// revision/epoch/generation, opaque request id, lowercase digests, previous
// reference present exactly after revision 1, printable identity texts).
bool is_valid_economics_version_identity(const EconomicsVersionIdentityWire& identity);

// JSON null: no identity. Otherwise read, then checked; a rule failure is
// Custom "invalid economics version identity". No identity is handed out
// that fails a rule.
EconomicsReadResult<std::optional<EconomicsVersionIdentityWire>>
deserialize_optional_version_identity(const Json& value);

// The identity as a JSON object of all 18 members; the previous reference
// is null when absent, never left out.
Json economics_version_identity_to_value(const EconomicsVersionIdentityWire& identity);

// The version digest (the economics reference): lowercase hex SHA-256 of
// the canonical JSON of {"domain": "...v1/version", "value": identity}.
// Fails (code 3) only when the canonical writer refuses.
CoreResult<std::string> economics_version_digest(const EconomicsVersionIdentityWire& identity);

// A marketplace rig id: ASCII digits, the first 1 to 9, value within 64 bits.
bool is_economics_rig_id(std::string_view text);

}  // namespace bw
