#pragma once
// The binding of one current rental of one rig to a service-verified view of
// it: the record carried inside the rental-extension review token, its JSON
// form, how it is found in a checked context reply, and its rules. Whether a
// stored review token is still current is checked beside the token.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context/observation_reply.h"
#include "core/json/json_fwd.h"

namespace bw {

struct ActiveRentalBinding {
  std::string provider;
  std::string account_id;
  std::string grant_id;
  std::string provider_userid;
  std::string rig_id;
  std::uint64_t controller_generation = 0;
  std::string controller_proof_id;
  std::string active_rental_id;
  std::uint64_t observed_at = 0;
  std::uint64_t starts_at = 0;
  std::uint64_t ends_at = 0;
  std::uint32_t length_minutes = 0;
  std::uint32_t extended_minutes = 0;
  std::string context_digest;

  friend bool operator==(const ActiveRentalBinding&, const ActiveRentalBinding&) = default;
};

inline constexpr std::uint64_t kRentalBindingFreshness = 120;

// All 14 members equal: numbers by value, texts byte for byte.
bool active_rental_bindings_equal(const ActiveRentalBinding& a, const ActiveRentalBinding& b);

// The object of the 14 members in order; and the compact text of it (false
// for a text that is not valid UTF-8).
Json active_rental_binding_to_value(const ActiveRentalBinding& binding);
bool write_active_rental_binding(std::string& out, const ActiveRentalBinding& binding);
// Object (any order) or array of 14 in order; no validity rule applied.
std::optional<ActiveRentalBinding> active_rental_binding_from_value(const Json& value);

// Hours text ("3", "3.", "1.5", "+2") to whole minutes; nothing for a text
// that is not a whole number of minutes or is 2^32 minutes or more.
std::optional<std::uint32_t> hours_text_to_minutes(std::string_view text);

// The rules of every member, in member order.
bool is_valid_active_rental_binding(const ActiveRentalBinding& binding);

// Valid, observed no later than `now` and at most 120 seconds before it, and
// the rental not yet ended.
bool is_active_rental_binding_fresh(const ActiveRentalBinding& binding, std::uint64_t now);

// From a reply that passed the observation check: `at` within the reply's
// validity, the rig in its scope, exactly one contract of the rig covering
// `at`, its hours in whole minutes, and the result valid. Nothing otherwise.
std::optional<ActiveRentalBinding> find_active_rental_binding(const ObservationReply& reply,
                                                              std::string_view rig_id,
                                                              std::uint64_t at);

}  // namespace bw
