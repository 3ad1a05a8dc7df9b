// The JSON forms of the automation policy: the value forms its digests and
// stored document are made of, and the reader of the stored document.
#include <array>
#include <cstddef>
#include <utility>

#include "core/json/canonical_json.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/util/sha.h"
#include "profile/documents/automation_policy.h"

namespace bw {
namespace {

// The position of each text is the numeric value of its enumerator, cast in both directions below.
// Reordering the list would change the meaning of stored documents.
constexpr std::array<std::string_view, 2> kScopeKinds{"selected", "all_eligible"};
constexpr std::string_view kUsdPerListingDay = "usd_per_listing_day";

// Absence is written as an explicit null, so the key stays in the bytes that are stored and
// hashed.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

template <class T>
Json optional_number(const std::optional<T>& number) {
  return number ? Json(*number) : Json(nullptr);
}

// Typed reads of one decoded member; a null optional member is nullptr.
bool read_text(const Json* value, std::string& out) {
  // Unlike the optional readers below, a null pointer is a failure here, because the text is
  // required.
  if (value == nullptr || !value->is_string()) return false;
  out = value->get_ref<const std::string&>();
  return true;
}

// Absence succeeds and leaves `out` as it was, while a present value of another JSON kind fails.
// The caller can so tell "not given" from "given wrongly".
bool read_optional_text(const Json* value, std::optional<std::string>& out) {
  if (value == nullptr) return true;
  if (!value->is_string()) return false;
  out = value->get_ref<const std::string&>();
  return true;
}

// `read` decides the accepted width: the callers pass as_u64 or as_u32, and a value it refuses
// fails the whole record instead of being taken as absent.
template <class T, class Read>
bool read_optional_number(const Json* value, std::optional<T>& out, Read read) {
  if (value == nullptr) return true;
  auto number = read(*value);
  if (!number) return false;
  out = *number;
  return true;
}

std::optional<StrategyDescriptor> read_descriptor(const Json& value) {
  // The members come back in the order of these rules, so the indexes used below are positions in
  // this list. A rule inserted in the middle shifts every index after it.
  static constexpr std::array<MemberRule, 5> kRules{{{"strategy_revision"},
                                                     {"formula_revision"},
                                                     {"evidence_revision"},
                                                     {"financial_revision"},
                                                     {"descriptor_digest"}}};
  const auto m = read_object_members(value, kRules);
  if (!m) return std::nullopt;
  StrategyDescriptor d;
  if (!read_text((*m)[0], d.strategy_revision) || !read_text((*m)[1], d.formula_revision) ||
      !read_text((*m)[2], d.evidence_revision) || !read_text((*m)[3], d.financial_revision) ||
      !read_text((*m)[4], d.descriptor_digest)) {
    return std::nullopt;
  }
  return d;
}

// Checks the JSON kinds, the number widths and the strategy name. The rules between fields, such
// as the daily cap needing the step cap, belong to check_automation_controls.
std::optional<AutomationControls> read_controls(const Json& value) {
  static constexpr std::array<MemberRule, 7> kRules{{{"strategy"},
                                                     {"cooldown_seconds", true},
                                                     {"cadence_seconds", true},
                                                     {"minimum_rental_hours"},
                                                     {"maximum_rental_hours", true},
                                                     {"max_step_percent", true},
                                                     {"daily_movement_percent", true}}};
  const auto m = read_object_members(value, kRules);
  if (!m) return std::nullopt;
  AutomationControls c;
  std::string strategy;
  if (!read_text((*m)[0], strategy)) return std::nullopt;
  const auto parsed = parse_pricing_strategy(strategy);
  // The minimum is required, so an empty result means failure here, whereas for the optional
  // numbers below a missing member is accepted.
  const auto minimum_hours = (*m)[3] != nullptr ? as_u32(*(*m)[3]) : std::nullopt;
  if (!parsed || !minimum_hours) return std::nullopt;
  c.strategy = *parsed;
  c.minimum_rental_hours = *minimum_hours;
  if (!read_optional_number((*m)[1], c.cooldown_seconds, as_u64) ||
      !read_optional_number((*m)[2], c.cadence_seconds, as_u32) ||
      !read_optional_number((*m)[4], c.maximum_rental_hours, as_u32) ||
      !read_optional_text((*m)[5], c.max_step_percent) ||
      !read_optional_text((*m)[6], c.daily_movement_percent)) {
    return std::nullopt;
  }
  // A cadence of zero is refused at this point because check_automation_controls does not look at
  // the cadence; a missing one is accepted.
  if (c.cadence_seconds && *c.cadence_seconds == 0) return std::nullopt;
  return c;
}

// Reads the shape of one bound. Whether the limits are decimals, above zero and in order is not
// tested here but in check_rig_bounds.
std::optional<RigBounds> read_bound(const Json& value) {
  static constexpr std::array<MemberRule, 5> kRules{
      {{"rig_id"}, {"currency"}, {"minimum", true}, {"maximum", true}, {"bounds_unit", true}}};
  const auto m = read_object_members(value, kRules);
  if (!m) return std::nullopt;
  RigBounds b;
  std::string currency;
  std::optional<std::string> unit;
  if (!read_text((*m)[0], b.rig_id) || !read_text((*m)[1], currency) ||
      !read_optional_text((*m)[2], b.minimum) || !read_optional_text((*m)[3], b.maximum) ||
      !read_optional_text((*m)[4], unit)) {
    return std::nullopt;
  }
  const auto parsed = parse_pricing_currency(currency);
  if (!parsed) return std::nullopt;
  b.currency = *parsed;
  // A missing unit is accepted and leaves bounds_unit empty, which keeps such a bound distinct
  // from a complete one. Any text other than the one known unit is refused.
  if (unit) {
    if (*unit != kUsdPerListingDay) return std::nullopt;
    b.bounds_unit = BoundsUnit::UsdPerListingDay;
  }
  return b;
}

// Builds the policy from its nine members, or nothing if one part is wrong. It checks structure
// alone: neither digest is recomputed, and the order and form of the member ids are not examined.
std::optional<AutomationPolicy> read_policy(const Json& value) {
  static constexpr std::array<MemberRule, 9> kRules{{{"predecessor", true},
                                                     {"created_at"},
                                                     {"descriptor"},
                                                     {"controls"},
                                                     {"scope_kind"},
                                                     {"scope_digest"},
                                                     {"members"},
                                                     {"bounds"},
                                                     {"policy_digest"}}};
  const auto found = read_object_members(value, kRules);
  if (!found) return std::nullopt;
  const auto& m = *found;
  AutomationPolicy p;
  std::string kind;
  // Dereferencing before any test relies on read_object_members having returned nothing if a
  // required member was missing. The predecessor, m[0], is the one optional member and is
  // therefore passed on as a pointer.
  const auto created_at = as_u64(*m[1]);
  auto descriptor = read_descriptor(*m[2]);
  auto controls = read_controls(*m[3]);
  // The array tests for m[6] and m[7] have to come before the loops below, which take their sizes
  // and elements.
  if (!read_optional_text(m[0], p.predecessor) || !created_at || !descriptor || !controls ||
      !read_text(m[4], kind) || !read_text(m[5], p.scope_digest) ||
      !read_text(m[8], p.policy_digest) || !m[6]->is_array() || !m[7]->is_array()) {
    return std::nullopt;
  }
  const auto scope_kind = parse_automation_scope_kind(kind);
  if (!scope_kind) return std::nullopt;
  p.created_at = *created_at;
  p.descriptor = std::move(*descriptor);
  p.controls = std::move(*controls);
  p.scope_kind = *scope_kind;
  p.members.reserve(m[6]->size());
  for (const Json& member : *m[6]) {
    if (!member.is_string()) return std::nullopt;
    p.members.push_back(member.get<std::string>());
  }
  p.bounds.reserve(m[7]->size());
  // One malformed bound refuses the whole policy; entries are not skipped, so the result has as
  // many bounds as the document.
  for (const Json& entry : *m[7]) {
    auto bound = read_bound(entry);
    if (!bound) return std::nullopt;
    p.bounds.push_back(std::move(*bound));
  }
  return p;
}

// Turns a failure to produce canonical bytes into the profile's Corrupt error, so the digests and
// the stored document fail alike.
ProfileResult<std::string> canonical_or_corrupt(const Json& value) {
  auto bytes = canonical_json_bytes(value);
  if (!bytes) return profile_error(ProfileErrorKind::Corrupt);
  return std::move(*bytes);
}

}  // namespace

std::string_view automation_scope_kind_text(AutomationScopeKind kind) {
  // A value outside the table, such as 2 with two texts, gives an empty view instead of reading
  // past the end.
  const auto index = static_cast<std::size_t>(kind);
  return index < kScopeKinds.size() ? kScopeKinds[index] : std::string_view{};
}

// The comparison is exact, so "Selected" is not accepted for "selected".
std::optional<AutomationScopeKind> parse_automation_scope_kind(std::string_view text) {
  for (std::size_t i = 0; i < kScopeKinds.size(); ++i) {
    if (kScopeKinds[i] == text) return static_cast<AutomationScopeKind>(i);
  }
  return std::nullopt;
}

Json strategy_descriptor_to_value(const StrategyDescriptor& descriptor) {
  return Json{{"strategy_revision", descriptor.strategy_revision},
              {"formula_revision", descriptor.formula_revision},
              {"evidence_revision", descriptor.evidence_revision},
              {"financial_revision", descriptor.financial_revision},
              {"descriptor_digest", descriptor.descriptor_digest}};
}

// Absence has two forms here: the cooldown, the cadence and the maximum hours are written as null,
// while the two percents are left out. The policy digest is taken over this form, so changing one
// convention to the other would change the digest of an otherwise equal policy.
Json automation_controls_to_value(const AutomationControls& controls) {
  Json value = Json::object();
  value["strategy"] = std::string(pricing_strategy_text(controls.strategy));
  value["cooldown_seconds"] = optional_number(controls.cooldown_seconds);
  value["cadence_seconds"] = optional_number(controls.cadence_seconds);
  value["minimum_rental_hours"] = controls.minimum_rental_hours;
  value["maximum_rental_hours"] = optional_number(controls.maximum_rental_hours);
  if (controls.max_step_percent) value["max_step_percent"] = *controls.max_step_percent;
  if (controls.daily_movement_percent) {
    value["daily_movement_percent"] = *controls.daily_movement_percent;
  }
  return value;
}

// The limits are written as null when absent, but the unit is left out. A bound without a unit
// therefore keeps a form, and a digest, different from one marked complete.
Json rig_bounds_to_value(const RigBounds& bounds) {
  Json value = Json::object();
  value["rig_id"] = bounds.rig_id;
  value["currency"] = std::string(pricing_currency_text(bounds.currency));
  value["minimum"] = optional_text(bounds.minimum);
  value["maximum"] = optional_text(bounds.maximum);
  if (bounds.bounds_unit) value["bounds_unit"] = std::string(kUsdPerListingDay);
  return value;
}

// Both the stored document and the policy digest start from this value, so a member added or
// renamed here changes both, and read_policy needs the matching rule.
Json automation_policy_to_value(const AutomationPolicy& policy) {
  Json bounds = Json::array();
  for (const RigBounds& b : policy.bounds) bounds.push_back(rig_bounds_to_value(b));
  Json value = Json::object();
  value["predecessor"] = optional_text(policy.predecessor);
  value["created_at"] = policy.created_at;
  value["descriptor"] = strategy_descriptor_to_value(policy.descriptor);
  value["controls"] = automation_controls_to_value(policy.controls);
  value["scope_kind"] = std::string(automation_scope_kind_text(policy.scope_kind));
  value["scope_digest"] = policy.scope_digest;
  // The ids are written in the order given, without sorting. The same ids in another order give
  // other bytes and so another digest.
  value["members"] = policy.members;
  value["bounds"] = std::move(bounds);
  value["policy_digest"] = policy.policy_digest;
  return value;
}

// The caller supplies the domain, which becomes part of the bytes. Equal scopes under two domains
// therefore do not share a digest.
ProfileResult<std::string> canonical_automation_scope_json(
    std::string_view domain, AutomationScopeKind kind, const std::vector<std::string>& members) {
  Json value = Json::object();
  value["domain"] = std::string(domain);
  value["kind"] = std::string(automation_scope_kind_text(kind));
  value["members"] = members;
  return canonical_or_corrupt(value);
}

ProfileResult<std::string> automation_scope_digest(AutomationScopeKind kind,
                                                   const std::vector<std::string>& members) {
  BW_TRY(auto bytes, canonical_automation_scope_json(kAutomationScopeDomain, kind, members));
  return sha256_hex(bytes);
}

// Hashes the policy's own value with two changes: its digest is taken out and a domain is put in.
// The scope digest stays, so it has to be set in the policy before this is called.
ProfileResult<std::string> automation_policy_digest(const AutomationPolicy& policy) {
  Json value = automation_policy_to_value(policy);
  // A digest cannot cover itself; with this member left in, the result would depend on whatever
  // the field held before.
  value.erase("policy_digest");
  // The domain exists in the hashed form alone. The stored document lacks it, and read_policy
  // would refuse it as an undeclared name.
  value["domain"] = std::string(kAutomationPolicyDomain);
  BW_TRY(auto bytes, canonical_or_corrupt(value));
  return sha256_hex(bytes);
}

// Writes policy_digest as the policy holds it and computes nothing, so the digest must already be
// in place.
ProfileResult<std::string> automation_policy_document(const AutomationPolicy& policy) {
  return canonical_or_corrupt(automation_policy_to_value(policy));
}

DocumentReadResult<AutomationPolicy> decode_automation_policy(std::string_view bytes) {
  // The size is tested before parsing, so an oversized text costs no parse. A text of exactly
  // kMaxPolicyDocumentBytes still passes.
  if (bytes.empty() || bytes.size() > kMaxPolicyDocumentBytes) return document_refusal();
  const auto tree = parse_strict_json(bytes);
  if (!tree) return document_refusal();
  auto policy = read_policy(*tree);
  if (!policy) return document_refusal();
  return std::move(*policy);
}

}  // namespace bw
