/*
 * Fixes the order in which a policy's rigs are priced and ties each automatic cycle to one place
 * in that order. The policy's rig and currency pairs are sorted, hashed into one order digest and
 * numbered; a marker then records one entry together with the cycle's digests, generation and
 * start time as compact JSON. Reading goes the other way in widening steps:
 * parse_automation_target checks the bytes alone, load_cycle_target compares them with the cycle
 * row, and verify_cycle_target rebuilds the list from the policy and compares the position. The
 * functions share no state.
 */
#include "app/pricing/cycle_records/automation_targets.h"

#include <algorithm>
#include <limits>

#include "app/pricing/review_support.h"
#include "core/json/canonical_json.h"
#include "core/json/json.h"
#include "core/json/strict_json.h"
#include "core/pricing/shared_cohort.h"
#include "core/protocol/value_formats.h"
#include "core/util/hex.h"
#include "core/util/sha.h"
#include "profile/store/schema/rig_ids.h"

namespace bw {
namespace {

// A marker itself nests three levels at most: the object, its members array and each member
// object.
constexpr std::size_t kMarkerDepth = 128;

bool is_currency_text(std::string_view text) { return parse_pricing_currency(text).has_value(); }

bool is_canonical_rig_text(std::string_view text) { return parse_canonical_rig_id(text).ok(); }

StorageResult<std::string> write_compact(const Json& value) {
  auto bytes = compact_json(value);
  if (!bytes) return storage_invalid();
  return std::move(bytes).value();
}

// The digest is taken over the very bytes that are stored, so any change to how the JSON is
// written changes it too.
StorageResult<DigestedDocument> digested(std::string bytes) {
  DigestedDocument document;
  document.sha256 = sha256_hex(bytes);
  document.document.assign(bytes.begin(), bytes.end());
  if (!check_digested_document(document)) return storage_invalid();
  return document;
}

// The fields both marker versions share; nlohmann's objects keep their
// members in byte order, which is the marker's written order.
StorageResult<Json> common_marker(const CycleStart& cycle, const AutomationTargetEntry& entry) {
  // The signed values are checked before the casts below: a stop generation of -1 would otherwise
  // be written as 18446744073709551615.
  if (cycle.stop_generation < 0 || cycle.started_at < 1 || entry.ordinal > kMaxMarkerOrdinal) return storage_invalid();
  Json marker = Json::object();
  marker["currency"] = entry.currency;
  marker["order_digest"] = entry.order_digest;
  marker["ordinal"] = entry.ordinal;
  marker["policy_digest"] = cycle.policy_digest;
  marker["rig_id"] = entry.rig_id;
  marker["scope_digest"] = cycle.scope_digest;
  marker["selection_at"] = static_cast<std::uint64_t>(cycle.started_at);
  marker["stop_generation"] = static_cast<std::uint64_t>(cycle.stop_generation);
  return marker;
}

// The pointer refers into the object passed in and is good only while that object lives unchanged.
const Json* member(const Json& object, std::string_view name) {
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> target_text_member(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> digest_member(const Json& object, std::string_view name) {
  auto text = target_text_member(object, name);
  if (!text || !is_digest_text(*text)) return std::nullopt;
  return text;
}

// Accepts both of the library's integer forms, signed and unsigned, as long as the value is not
// negative. A number held as floating point, such as 3.0, is refused.
std::optional<std::uint64_t> unsigned_member(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto signed_value = value->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

}  // namespace

StorageResult<std::vector<AutomationTargetEntry>> build_automation_targets(const AutomationPolicy& policy) {
  std::vector<TargetPair> pairs;
  for (const RigBounds& bound : list_complete_scope_bounds(policy)) {
    pairs.emplace_back(bound.rig_id, std::string(pricing_currency_text(bound.currency)));
  }
  // std::string orders bytewise, a prefix before the longer text: "10" < "9".
  std::sort(pairs.begin(), pairs.end());
  // Looking only at neighbours finds every repeated pair because the list is sorted. The size
  // limit of 1000 also keeps the last ordinal at 999, the highest a marker may carry.
  if (pairs.empty() || pairs.size() > kMaxAutomationTargets ||
      std::adjacent_find(pairs.begin(), pairs.end()) != pairs.end()) {
    return storage_invalid();
  }
  Json targets = Json::array();
  // Rigs "9" and "10" in USD are written as "10", then "9", so they get ordinals 0 and 1 in that
  // order. Only the pairs enter the digest, not their bounds.
  for (const auto& [rig_id, currency] : pairs) targets.push_back(Json{{"currency", currency}, {"rig_id", rig_id}});
  BW_TRY(auto order, write_compact(Json{{"schema", kTargetSchemaV1}, {"targets", std::move(targets)}}));
  const std::string order_digest = sha256_hex(order);
  std::vector<AutomationTargetEntry> entries;
  entries.reserve(pairs.size());
  for (auto& [rig_id, currency] : pairs) {
    // The size is read before the push, so it equals the new entry's index. The texts can be moved
    // out now because the order digest is already computed.
    entries.push_back({std::move(rig_id), std::move(currency), order_digest, entries.size()});
  }
  return entries;
}

// Adds the schema to the eight shared fields, which gives the nine members the parser demands of
// this version.
StorageResult<DigestedDocument> build_single_target_marker(const CycleStart& cycle,
                                                           const AutomationTargetEntry& entry) {
  BW_TRY(auto marker, common_marker(cycle, entry));
  (marker)["schema"] = kTargetSchemaV1;
  BW_TRY(auto bytes, write_compact(marker));
  return digested(std::move(bytes));
}

// Checks one element on its own and ignores extra keys. Member order and the common currency are
// left to parse_automation_target, which sees the whole list.
StorageResult<TargetPair> next_cohort_member(const Json& element) {
  if (!element.is_object()) return storage_invalid();
  auto rig_id = target_text_member(element, "rig_id");
  auto currency = target_text_member(element, "currency");
  if (!rig_id || !currency || !is_canonical_rig_text(*rig_id) || !is_currency_text(*currency)) return storage_invalid();
  return TargetPair{std::move(*rig_id), std::move(*currency)};
}

StorageResult<CohortTargetMarker> build_cohort_target_marker(const CycleStart& cycle,
                                                             const AutomationTargetEntry& entry,
                                                             const Json& reply) {
  if (!reply.is_object()) return storage_invalid();
  auto cohort_digest = digest_member(reply, "cohort_digest");
  const Json* members = member(reply, "cohort_members");
  if (!cohort_digest || members == nullptr || !members->is_array() || members->size() < kMinCohortMembers ||
      members->size() > kMaxAutomationTargets) {
    return storage_invalid();
  }
  // Members are rebuilt with just their two fields instead of being copied from the reply, since
  // the parser refuses a member object of any other size.
  Json written = Json::array();
  bool has_entry = false;
  for (const Json& element : *members) {
    BW_TRY(auto pair, next_cohort_member(element));
    has_entry = has_entry || (pair.first == entry.rig_id && pair.second == entry.currency);
    written.push_back(Json{{"currency", pair.second}, {"rig_id", pair.first}});
  }
  if (!has_entry) return storage_invalid();
  BW_TRY(auto marker, common_marker(cycle, entry));
  (marker)["cohort_digest"] = *cohort_digest;
  (marker)["members"] = std::move(written);
  (marker)["schema"] = kTargetSchemaV2;
  BW_TRY(auto bytes, write_compact(marker));
  // The reader holds the member order and currency rules; a marker it would
  // refuse later is never written.
  BW_TRY(auto target, parse_automation_target(bytes));
  // Comes after the parse because it moves the bytes away.
  BW_TRY(auto document, digested(std::move(bytes)));
  return CohortTargetMarker{std::move(document), std::move(target)};
}

// Checks a marker by itself, without the cycle or the policy, and returns either a fully filled
// target or a refusal. The cohort builder runs its own output through here as well.
StorageResult<AutomationTarget> parse_automation_target(std::string_view bytes) {
  JsonReadRules rules;
  rules.max_depth = kMarkerDepth;
  auto parsed = parse_json_with_rules(bytes, rules);
  if (!parsed || !parsed->is_object()) return storage_invalid();
  const Json& marker = *parsed;
  auto schema = target_text_member(marker, "schema");
  if (!schema) return storage_invalid();
  const bool cohort = *schema == kTargetSchemaV2;
  if (!cohort && *schema != kTargetSchemaV1) return storage_invalid();
  // The exact count, together with every expected name being required below, shuts out unknown
  // members: nine for a single rig, and eleven once cohort_digest and members are added.
  if (marker.size() != (cohort ? 11U : 9U)) return storage_invalid();

  AutomationTarget target;
  auto rig_id = target_text_member(marker, "rig_id");
  auto currency = target_text_member(marker, "currency");
  if (!rig_id || !is_canonical_rig_text(*rig_id) || !currency || !is_currency_text(*currency)) return storage_invalid();
  auto ordinal = unsigned_member(marker, "ordinal");
  auto order_digest = digest_member(marker, "order_digest");
  auto policy_digest = digest_member(marker, "policy_digest");
  auto scope_digest = digest_member(marker, "scope_digest");
  auto stop_generation = unsigned_member(marker, "stop_generation");
  auto selection_at = unsigned_member(marker, "selection_at");
  // The upper limit on selection_at keeps it within the signed 64-bit range of the cycle's
  // started_at, with which it is compared later.
  if (!ordinal || *ordinal > kMaxMarkerOrdinal || !order_digest || !policy_digest || !scope_digest ||
      !stop_generation || !selection_at || *selection_at < 1 ||
      *selection_at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return storage_invalid();
  }
  target.rig_id = std::move(*rig_id);
  target.currency = std::move(*currency);
  target.ordinal = *ordinal;
  target.order_digest = std::move(*order_digest);
  target.policy_digest = std::move(*policy_digest);
  target.scope_digest = std::move(*scope_digest);
  target.stop_generation = *stop_generation;
  target.selection_at = *selection_at;

  // A single rig becomes a member list of one, so code that walks the members needs no special
  // case.
  if (!cohort) {
    target.members.emplace_back(target.rig_id, target.currency);
    return target;
  }
  auto cohort_digest = digest_member(marker, "cohort_digest");
  const Json* members = member(marker, "members");
  if (!cohort_digest || members == nullptr || !members->is_array() || members->size() < kMinCohortMembers ||
      members->size() > kMaxAutomationTargets) {
    return storage_invalid();
  }
  target.cohort_digest = std::move(*cohort_digest);
  // The value is taken without a test, relying on the canonical check made on rig_id above.
  const std::uint64_t self_number = parse_rig_number(target.rig_id).value();
  // Starting from zero and demanding a strict rise refuses rig number 0, repeats and disorder in
  // one test. The comparison is numeric, so members run 9, 10, whereas the policy's target list
  // sorts the same texts as "10", "9".
  std::uint64_t previous = 0;
  bool has_self = false;
  for (const Json& element : *members) {
    if (!element.is_object() || element.size() != 2) return storage_invalid();
    auto member_rig = target_text_member(element, "rig_id");
    auto member_currency = target_text_member(element, "currency");
    if (!member_rig || !member_currency || *member_currency != target.currency) return storage_invalid();
    auto value = parse_rig_id(*member_rig);
    if (!value || *value <= previous) return storage_invalid();
    previous = *value;
    has_self = has_self || *value == self_number;
    target.members.emplace_back(std::move(*member_rig), std::move(*member_currency));
  }
  if (!has_self) return storage_invalid();
  return target;
}

// A cycle without a collection stage gives an empty result, not an error, so callers must tell the
// two apart.
StorageResult<std::optional<AutomationTarget>> load_cycle_target(const AutomationCycle& cycle) {
  if (!cycle.collection) return std::optional<AutomationTarget>{};
  const auto& bytes = cycle.collection->document;
  BW_TRY(auto target, parse_automation_target(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  const CycleStart& start = cycle.start;
  // The sign checks stand before the casts, so a negative value in the row cannot wrap round and
  // match a large unsigned one in the marker.
  if (target.policy_digest != start.policy_digest || target.scope_digest != start.scope_digest ||
      start.stop_generation < 0 || target.stop_generation != static_cast<std::uint64_t>(start.stop_generation) ||
      start.started_at < 1 || target.selection_at != static_cast<std::uint64_t>(start.started_at)) {
    return storage_invalid();
  }
  return std::optional<AutomationTarget>{std::move(target)};
}

StorageResult<std::optional<AutomationTarget>> verify_cycle_target(const AutomationCycle& cycle,
                                                                   const AutomationPolicy& policy) {
  auto loaded = load_cycle_target(cycle);
  // Passes on both a failure and an absent marker unchanged; in neither case is the policy
  // consulted.
  if (!loaded || !*loaded) return loaded;
  BW_TRY(auto entries, build_automation_targets(policy));
  const AutomationTarget& target = **loaded;
  // The parser allows ordinals up to 999 whatever the length of the list, so the index is checked
  // here: with three entries, ordinal 3 is refused.
  if (target.ordinal >= entries.size()) return storage_invalid();
  const AutomationTargetEntry& entry = (entries)[target.ordinal];
  // Every entry carries the digest of the whole list, so this one comparison also catches a rig
  // added, removed or moved elsewhere in the policy.
  if (entry.rig_id != target.rig_id || entry.currency != target.currency ||
      entry.order_digest != target.order_digest) {
    return storage_invalid();
  }
  // Each member is searched for in the whole list because the two orders differ, numeric for
  // members and bytewise for entries, so they cannot be walked side by side.
  for (const TargetPair& member : target.members) {
    const bool listed = std::any_of(entries.begin(), entries.end(), [&](const AutomationTargetEntry& e) {
      return e.rig_id == member.first && e.currency == member.second;
    });
    if (!listed) return storage_invalid();
  }
  return loaded;
}

}  // namespace bw
