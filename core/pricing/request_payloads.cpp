/*
 * Checks the payloads of pricing requests before they are used, and reads the economics reference
 * that replies and permit expectations carry. Payload checks compare the exact member set first
 * and the values after it, so an unknown extra member is refused. The economics reader sorts an
 * object into present, absent or malformed. The permit expectation check builds on that reader and
 * adds a stricter rule of its own for nulls.
 */
#include "core/pricing/request_payloads.h"

#include <array>

#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/protocol/json_members.h"
#include "core/pricing/shared_cohort.h"
#include "core/protocol/pricing_policy.h"
#include "core/protocol/value_formats.h"
#include "core/util/hex.h"

namespace bw {
namespace {

bool is_opaque_member(const Json& object, std::string_view name) {
  const std::string* text = text_member(object, name);
  return text != nullptr && is_opaque_id(*text);
}

using json_members::is_hex64;

// The shared form is the eight single-rig members plus cohort_members and cohort_digest. One of
// the two without the other fits neither set and is refused. Both forms need a valid policy, and
// the shared form then goes through the cohort rules as well.
bool is_valid_challenge_payload(const Json& payload) {
  const bool single = has_exact_members(payload, {"context_id", "observation_digest", "rig_id",
                                                  "generation", "proof_id", "premium_id",
                                                  "currency", "policy"});
  const bool shared =
      !single && has_exact_members(payload, {"context_id", "observation_digest", "rig_id",
                                             "generation", "proof_id", "premium_id", "currency",
                                             "policy", "cohort_members", "cohort_digest"});
  if (!single && !shared) return false;
  const Json* policy = find_member(payload, "policy");
  if (policy == nullptr || !is_valid_pricing_policy(*policy)) return false;
  return single || is_valid_shared_challenge_request(payload);
}

bool is_valid_recover_payload(const Json& payload) {
  // The last line dereferences find_member without a null check. It relies on with_original having
  // proved that original_pending is there.
  const bool with_original =
      has_exact_members(payload, {"original_request_id", "original_intent", "original_pending"});
  if (!with_original && !has_exact_members(payload, {"original_request_id", "original_intent"})) {
    return false;
  }
  if (!is_opaque_member(payload, "original_request_id")) return false;
  if (!is_hex64(payload, "original_intent")) return false;
  // The original record's content is matched against the record itself elsewhere.
  return !with_original || find_member(payload, "original_pending")->is_object();
}

}  // namespace

// In each branch the exact member set comes first, so the value checks after it only deal with
// names known to be present.
bool is_valid_pricing_request_payload(std::string_view operation, const Json& payload) {
  if (operation == "pricing_challenge") return is_valid_challenge_payload(payload);
  if (operation == "pricing_recommend") {
    return has_exact_members(payload, {"challenge_id"}) &&
           is_opaque_member(payload, "challenge_id");
  }
  if (operation == "pricing_permit") {
    return has_exact_members(payload, {"recommendation_id", "execution_id", "item_digest"}) &&
           is_opaque_member(payload, "recommendation_id") &&
           is_opaque_member(payload, "execution_id") && is_hex64(payload, "item_digest");
  }
  if (operation == "pricing_recover") return is_valid_recover_payload(payload);
  return false;
}

// Null values count as held. Callers use this to tell the two kinds of Absent apart: four nulls
// give true here, and four missing names give false.
bool has_economics_reference_members(const Json& value) {
  if (!value.is_object()) return false;
  for (std::string_view name : kEconomicsReferenceMembers) {
    if (find_member(value, name) == nullptr) return false;
  }
  return true;
}

// The state starts as Malformed, so a return that does not set it reports malformed. With two of
// the four names present the result is Malformed; with three digests and one null it is also
// Malformed, because the null is not a string.
EconomicsReferenceReading read_economics_reference(const Json& value, bool allow_absent) {
  EconomicsReferenceReading reading;
  if (!value.is_object()) return reading;
  std::array<const Json*, 4> members{};
  std::size_t present = 0;
  std::size_t nulls = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    members[i] = find_member(value, kEconomicsReferenceMembers[i]);
    if (members[i] != nullptr) {
      ++present;
      if (members[i]->is_null()) ++nulls;
    }
  }
  if (present == 0) {
    if (allow_absent) reading.state = EconomicsReferenceState::Absent;
    return reading;
  }
  if (present != members.size()) return reading;
  // Four nulls are how a reply says "no reference", whatever the caller allows.
  if (nulls == members.size()) {
    reading.state = EconomicsReferenceState::Absent;
    return reading;
  }
  // The same index walks this array and kEconomicsReferenceMembers, so both must keep the same
  // order or a digest would land in the wrong field.
  std::array<std::string*, 4> out{
      &reading.reference.economics_reference, &reading.reference.effective_settings_digest,
      &reading.reference.commercial_policy_digest, &reading.reference.fx_reference};
  for (std::size_t i = 0; i < members.size(); ++i) {
    // A fresh reading is returned because earlier rounds may already have filled some fields, and
    // the reference must stay empty unless the state is Present.
    if (!members[i]->is_string()) return EconomicsReferenceReading{};
    const auto& text = members[i]->get_ref<const std::string&>();
    if (!is_digest_text(text)) return EconomicsReferenceReading{};
    *out[i] = text;
  }
  reading.state = EconomicsReferenceState::Present;
  return reading;
}

// The first loop requires the five members to be present and not null, and the lines after it
// check their form. A zero authority_until is refused, since it could not cover any permit.
bool is_valid_permit_expectation(const Json& expected, bool legacy_reading) {
  for (std::string_view name : {"challenge_id", "pricing_context_digest", "market_snapshot_id",
                                "candidate_price", "authority_until"}) {
    const Json* member = find_member(expected, name);
    if (member == nullptr || member->is_null()) return false;
  }
  if (!is_opaque_member(expected, "challenge_id")) return false;
  if (!is_hex64(expected, "pricing_context_digest")) return false;
  if (!is_hex64(expected, "market_snapshot_id")) return false;
  const std::string* price = text_member(expected, "candidate_price");
  if (price == nullptr || !parse_decimal_scaled_e12(*price)) return false;
  auto authority_until = u64_member(expected, "authority_until");
  if (!authority_until || *authority_until == 0) return false;
  // Four nulls read as Absent and are refused here, in the legacy reading too: a permit cannot be
  // expected without a reference.
  if (has_economics_reference_members(expected)) {
    return read_economics_reference(expected, false).state == EconomicsReferenceState::Present;
  }
  if (!legacy_reading) return false;
  // Reached when at least one name is missing. If two of the four are present, the legacy reading
  // still refuses the expectation; only a complete lack of them is accepted.
  for (std::string_view name : kEconomicsReferenceMembers) {
    if (find_member(expected, name) != nullptr) return false;
  }
  return true;
}

}  // namespace bw
