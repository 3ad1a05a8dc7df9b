/*
 * Converts the update history between its in-memory form and the `updates` JSON object. Reading
 * goes from the six members down to a slot reader, which takes the record reader as a parameter,
 * so one slot routine serves three record shapes. Writing mirrors this with one slot writer for
 * each shape. Each reader pairs a rule table with numbered positions, so a table and the indexes
 * used after it must change together.
 */
#include "profile/documents/update_history_json.h"

#include <array>
#include <cstddef>
#include <string>

#include "client/update/high_water_json.h"

namespace bw {
namespace {

namespace hj = high_water_json;

// The readers and write_state share these two spellings. Changing one would make slots already
// stored under the old spelling unreadable.
constexpr std::string_view kUnobserved = "unobserved";
constexpr std::string_view kObserved = "observed";

// A slot: `state` required, `record` kept when null so the state decides.
template <class Record, class ReadRecord>
DocumentReadResult<std::optional<Record>> read_slot(const Json& value, ReadRecord read_record) {
  // The state and the record must agree. "unobserved" with the record missing or null gives an
  // empty optional, "observed" with an object gives the record, and every other pairing is
  // refused, such as "unobserved" with an object or "observed" with null.
  static constexpr std::array<MemberRule, 2> kRules{{{"state"}, {"record", true, true}}};
  const auto members = read_object_members(value, kRules);
  if (!members) return document_refusal();
  const Json* state = (*members)[0];
  const Json* record = (*members)[1];
  // The type is tested before get_ref, which may only be asked for the type the value really
  // holds.
  if (!state->is_string()) return document_refusal();
  const auto& text = state->get_ref<const std::string&>();
  if (text == kUnobserved) {
    if (record != nullptr && !record->is_null()) return document_refusal();
    // An empty optional inside a successful result: unobserved is a valid answer, distinct from a
    // refusal.
    return std::optional<Record>{};
  }
  // Refuses an unknown state as well, for example "Observed" with a capital letter. The null
  // pointer test stands before the dereference because a missing record arrives as nullptr.
  if (text != kObserved || record == nullptr || !record->is_object()) return document_refusal();
  auto read = read_record(*record);
  if (!read) return document_refusal();
  return std::optional<Record>{std::move(*read)};
}

std::optional<HighWater> read_high_water_record(const Json& value) {
  // The position in this table is the index into `m` below: "revision" is fourth, so it is read
  // from m[3]. All eight members are required, so the pointers are dereferenced without a test.
  static constexpr std::array<MemberRule, 8> kRules{{{"schema_version"},
                                                     {"target"},
                                                     {"channel"},
                                                     {"revision"},
                                                     {"latest_version"},
                                                     {"minimum_version"},
                                                     {"manifest_sha256"},
                                                     {"reason"}}};
  const auto members = read_object_members(value, kRules);
  if (!members) return std::nullopt;
  const auto& m = *members;
  HighWater record;
  // The chain stops at the first member that does not read. The partly filled record is then
  // dropped, so a caller gets a whole record or nothing.
  if (!hj::read_u32(*m[0], record.schema_version) || !hj::read_target(*m[1], record.target) ||
      !hj::read_channel(*m[2], record.channel) || !hj::read_u64(*m[3], record.revision) ||
      !hj::read_text(*m[4], record.latest_version) ||
      !hj::read_text(*m[5], record.minimum_version) ||
      !hj::read_text(*m[6], record.manifest_sha256) || !hj::read_text(*m[7], record.reason)) {
    return std::nullopt;
  }
  return record;
}

// The five members both version-2 records open with.
template <class Record>
bool read_v2_head(const std::vector<const Json*>& m, Record& record) {
  // Relies on the caller's rule table opening with type, schema_version, target, channel and
  // audience in that order. The template works for both record types because their fields have the
  // same names.
  return hj::read_text(*m[0], record.type) && hj::read_u32(*m[1], record.schema_version) &&
         hj::read_target(*m[2], record.target) && hj::read_channel(*m[3], record.channel) &&
         hj::read_audience(*m[4], record.audience);
}

std::optional<HighWaterV2> read_high_water_v2_record(const Json& value) {
  // The first five entries serve read_v2_head and the last three are read here as m[5] to m[7]. A
  // member added to the shared head would shift these three indexes and those of the policy
  // reader.
  static constexpr std::array<MemberRule, 8> kRules{{{"type"},
                                                     {"schema_version"},
                                                     {"target"},
                                                     {"channel"},
                                                     {"audience"},
                                                     {"release_id"},
                                                     {"version"},
                                                     {"descriptor_sha256"}}};
  const auto members = read_object_members(value, kRules);
  if (!members) return std::nullopt;
  const auto& m = *members;
  HighWaterV2 record;
  if (!read_v2_head(m, record) || !hj::read_text(*m[5], record.release_id) ||
      !hj::read_text(*m[6], record.version) || !hj::read_text(*m[7], record.descriptor_sha256)) {
    return std::nullopt;
  }
  return record;
}

std::optional<PolicyHighWaterV2> read_policy_high_water_v2_record(const Json& value) {
  // Opens with the same five members, then six of its own at m[5] to m[10]. policy_revision is the
  // only one of the six read as a number.
  static constexpr std::array<MemberRule, 11> kRules{{{"type"},
                                                      {"schema_version"},
                                                      {"target"},
                                                      {"channel"},
                                                      {"audience"},
                                                      {"policy_revision"},
                                                      {"latest_version"},
                                                      {"minimum_version"},
                                                      {"release_id"},
                                                      {"descriptor_sha256"},
                                                      {"reason"}}};
  const auto members = read_object_members(value, kRules);
  if (!members) return std::nullopt;
  const auto& m = *members;
  PolicyHighWaterV2 record;
  if (!read_v2_head(m, record) || !hj::read_u64(*m[5], record.policy_revision) ||
      !hj::read_text(*m[6], record.latest_version) ||
      !hj::read_text(*m[7], record.minimum_version) || !hj::read_text(*m[8], record.release_id) ||
      !hj::read_text(*m[9], record.descriptor_sha256) || !hj::read_text(*m[10], record.reason)) {
    return std::nullopt;
  }
  return record;
}

// A windows-x86_64 group: exactly the four keys, each a slot.
template <class Group, class ReadRecord>
DocumentReadResult<Group> read_x64_group(const Json& value, ReadRecord read_record) {
  // The keys come from the shared list, so position i here is also the slot number that
  // x64_slot_index gives. For example "owner_preview" is entry 3, and Owner with Preview gives 2 +
  // 1 = 3.
  static constexpr std::array<MemberRule, 4> kRules{{{kWindowsX64SlotKeys[0]},
                                                     {kWindowsX64SlotKeys[1]},
                                                     {kWindowsX64SlotKeys[2]},
                                                     {kWindowsX64SlotKeys[3]}}};
  const auto members = read_object_members(value, kRules);
  if (!members) return document_refusal();
  Group group;
  for (std::size_t i = 0; i < kRules.size(); ++i) {
    // by_slot holds optionals, so the first value_type is the optional and the second is the
    // record inside it. This lets one template serve both groups. A slot that is refused refuses
    // the whole group.
    BW_TRY(auto slot, read_slot<typename decltype(group.by_slot)::value_type::value_type>(*(*members)[i],
                                                                                        read_record));
    group.by_slot[i] = std::move(slot);
  }
  return group;
}

void write_state(CompactWriter& out, bool observed) {
  // The state is derived from whether the slot holds a value, and the callers write a record under
  // the same condition, so the written text satisfies the pairing that read_slot demands.
  out.key("state").text(observed ? kObserved : kUnobserved);
}

void write_v2_head(CompactWriter& out, std::string_view type, std::uint32_t schema_version,
                   UpdateTarget target, UpdateChannel channel, UpdateAudience audience) {
  // Writes the five members in the order of the rule tables of the version-2 readers. The caller
  // must already have opened the record object, and it adds the remaining members and closes it.
  out.key("type").text(type);
  out.key("schema_version").u64(schema_version);
  out.key("target").text(update_target_text(target));
  out.key("channel").text(update_channel_text(channel));
  out.key("audience").text(update_audience_text(audience));
}

void write_history_slot(CompactWriter& out, std::string_view name, const History& slot) {
  // An unobserved slot becomes just {"state":"unobserved"} with no record member, which read_slot
  // takes as an empty optional. A null record accepted on reading is therefore not written back.
  out.key(name).begin_object();
  write_state(out, slot.has_value());
  if (slot) {
    const HighWater& r = *slot;
    // The members follow the order of the rule table in read_high_water_record. The stored text
    // has a fixed member order, so moving a line here changes the bytes of every document with an
    // observed slot.
    out.key("record").begin_object();
    out.key("schema_version").u64(r.schema_version);
    out.key("target").text(update_target_text(r.target));
    out.key("channel").text(update_channel_text(r.channel));
    out.key("revision").u64(r.revision);
    out.key("latest_version").text(r.latest_version);
    out.key("minimum_version").text(r.minimum_version);
    out.key("manifest_sha256").text(r.manifest_sha256);
    out.key("reason").text(r.reason);
    out.end_object();
  }
  out.end_object();
}

void write_history_v2_slot(CompactWriter& out, std::string_view name, const HistoryV2& slot) {
  out.key(name).begin_object();
  write_state(out, slot.has_value());
  if (slot) {
    const HighWaterV2& r = *slot;
    out.key("record").begin_object();
    // The head goes first, then the three members that belong to a release record.
    write_v2_head(out, r.type, r.schema_version, r.target, r.channel, r.audience);
    out.key("release_id").text(r.release_id);
    out.key("version").text(r.version);
    out.key("descriptor_sha256").text(r.descriptor_sha256);
    out.end_object();
  }
  out.end_object();
}

void write_policy_history_v2_slot(CompactWriter& out, std::string_view name,
                                  const PolicyHistoryV2& slot) {
  out.key(name).begin_object();
  write_state(out, slot.has_value());
  if (slot) {
    const PolicyHighWaterV2& r = *slot;
    out.key("record").begin_object();
    // The same head as a release record, then the six policy members, with the revision written as
    // a number and the rest as text.
    write_v2_head(out, r.type, r.schema_version, r.target, r.channel, r.audience);
    out.key("policy_revision").u64(r.policy_revision);
    out.key("latest_version").text(r.latest_version);
    out.key("minimum_version").text(r.minimum_version);
    out.key("release_id").text(r.release_id);
    out.key("descriptor_sha256").text(r.descriptor_sha256);
    out.key("reason").text(r.reason);
    out.end_object();
  }
  out.end_object();
}

}  // namespace

// One refused slot or group refuses the whole history; no part of it is returned.
DocumentReadResult<UpdateHistory> read_update_history(const Json& value) {
  // The two groups keep a null so that it is refused, not taken as missing.
  static constexpr std::array<MemberRule, 6> kRules{{{"windows_stable"},
                                                     {"windows_preview"},
                                                     {"linux_stable"},
                                                     {"linux_preview"},
                                                     {"windows_x64", true, true},
                                                     {"windows_x64_policy", true, true}}};
  const auto members = read_object_members(value, kRules);
  if (!members) return document_refusal();
  const auto& m = *members;
  UpdateHistory history;
  // Lists the targets in the order of the first four rules, so that m[i] belongs to *first[i].
  // Reordering only one of the two would put a Linux record into a Windows slot.
  History* first[] = {&history.windows_stable, &history.windows_preview, &history.linux_stable,
                      &history.linux_preview};
  for (std::size_t i = 0; i < 4; ++i) {
    BW_TRY(auto slot, read_slot<HighWater>(*m[i], read_high_water_record));
    *first[i] = std::move(slot);
  }
  // When the group is missing, the default-constructed one stays in place, with its four slots
  // unobserved.
  if (m[4] != nullptr) {
    BW_TRY(auto group, read_x64_group<WindowsX64History>(*m[4], read_high_water_v2_record));
    history.windows_x64 = std::move(group);
  }
  // Tested apart from the release group, so a document may carry either group without the other
  // and still read.
  if (m[5] != nullptr) {
    BW_TRY(auto group, read_x64_group<WindowsX64PolicyHistory>(*m[5], read_policy_high_water_v2_record));
    history.windows_x64_policy = std::move(group);
  }
  return history;
}

void write_update_history(CompactWriter& out, const UpdateHistory& history) {
  out.key("updates").begin_object();
  write_history_slot(out, "windows_stable", history.windows_stable);
  write_history_slot(out, "windows_preview", history.windows_preview);
  write_history_slot(out, "linux_stable", history.linux_stable);
  write_history_slot(out, "linux_preview", history.linux_preview);
  // Written even when its four slots are unobserved. A document that was read without the two
  // groups therefore gains them when it is next written.
  out.key("windows_x64").begin_object();
  for (std::size_t i = 0; i < kWindowsX64SlotKeys.size(); ++i) {
    // Index i picks both the key and the slot, the same pairing read_x64_group uses, so a record
    // returns to the slot it came from.
    write_history_v2_slot(out, kWindowsX64SlotKeys[i], history.windows_x64.by_slot[i]);
  }
  out.end_object();
  out.key("windows_x64_policy").begin_object();
  for (std::size_t i = 0; i < kWindowsX64SlotKeys.size(); ++i) {
    write_policy_history_v2_slot(out, kWindowsX64SlotKeys[i], history.windows_x64_policy.by_slot[i]);
  }
  out.end_object();
  out.end_object();
}

}  // namespace bw
