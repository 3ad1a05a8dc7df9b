#pragma once
// The economics binding: the ten members that tie an economics get or put,
// its pending record and the service's receipt to one account session, rig,
// ownership proof and controller generation. Declaration order is also the
// written order inside a pending record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/economics/core_error.h"
#include "core/economics/version_identity.h"
#include "core/json/json_fwd.h"

namespace bw {

struct EconomicsBinding {
  std::string account_id;
  std::string client_id;
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  std::string startup_nonce;
  std::string grant_id;
  std::string provider;
  std::string rig_id;
  std::uint64_t generation = 0;
  std::string proof_id;

  friend bool operator==(const EconomicsBinding&, const EconomicsBinding&) = default;
};

// 1 to 128 bytes, each from 0x20 to 0x7E.
bool is_printable_economics_text(std::string_view text);

// The binding rules in their fixed order (provider kEconomicsProvider, rig
// id by is_economics_rig_id): provider, rig id, the two non-zero
// integers, then the six texts. Invalid on the first that fails.
CoreStatus validate_economics_binding(const EconomicsBinding& binding);

// A JSON object of the ten members (texts as strings, integers unsigned).
Json economics_binding_to_value(const EconomicsBinding& binding);

// Compact JSON with the members in declaration order; nothing when a text
// cannot be written (not UTF-8).
std::optional<std::string> write_economics_binding_json(const EconomicsBinding& binding);

// A JSON object of exactly the ten members (any order), or an array of the
// ten in declaration order; integers within 64 bits, texts as strings. The
// binding rules are not applied here. Nothing on any departure.
std::optional<EconomicsBinding> read_economics_binding(const Json& value);

}  // namespace bw
