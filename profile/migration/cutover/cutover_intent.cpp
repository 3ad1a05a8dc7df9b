/*
 * Converts a CutoverIntent to compact JSON and back. Writing follows one fixed member order, and
 * the readers name their members in that same order because they pick values by position, whether
 * the input was an object or an array. Each reader returns nothing at the first thing it cannot
 * accept, and that refusal travels up until parse_cutover_intent refuses the whole text. Values
 * that must agree with each other, such as the attempt in the intent and in its backup, are not
 * compared here.
 */
#include "profile/migration/cutover/cutover_intent.h"

#include <array>
#include <utility>
#include <vector>

#include "core/json/compact_writer.h"
#include "core/json/json.h"
#include "core/json/record_reader.h"
#include "core/json/strict_json.h"
#include "profile/migration/cutover/binding_values.h"
#include "profile/migration/cutover/cutover_files.h"
#include "profile/price_journal/archive/sealed_byte_packing.h"

namespace bw {
namespace {

// Any value other than Dpapi is written as plaintext; read_selection accepts exactly these two
// words.
std::string_view protection_text(CredentialProtection protection) {
  return protection == CredentialProtection::Dpapi ? "dpapi" : "plaintext";
}

// Keep this order equal to the name list in read_selector_record, which assigns the fields by
// index.
void write_selector_record(CompactWriter& w, const SelectorRecord& record) {
  w.begin_object();
  w.key("schema").u64(record.schema);
  w.key("attempt").text(record.attempt);
  write_file_binding(w, "profile", record.profile);
  write_file_binding(w, "credential", record.credential);
  write_file_binding(w, "temporary", record.temporary);
  w.key("destination").text(record.destination);
  write_metadata_field(w, record.metadata);
  w.end_object();
}

// The member order is part of the file's identity: the completions record the digest of this text,
// so writing the same intent in another order would give another digest. It must also stay equal
// to kIntentRules.
void write_intent(CompactWriter& w, const CutoverIntent& intent) {
  w.begin_object();
  w.key("schema").u64(intent.schema);
  w.key("attempt").text(intent.attempt);
  write_file_binding(w, "profile", intent.profile);
  write_file_binding(w, "database", intent.database);
  write_installation_binding(w, intent.installation);
  w.key("backup").begin_object();
  write_file_binding(w, "manifest", intent.backup.manifest);
  w.key("sha256").text(intent.backup.sha256);
  w.key("bytes").u64(intent.backup.bytes);
  w.key("attempt").text(intent.backup.attempt);
  w.end_object();
  w.key("mode").begin_object();
  w.key("kind").text(cutover_mode_text(intent.mode.kind));
  // AdoptLegacy has no generation to expect, and mode_members lists none for it, so a generation
  // written here would make the reader refuse the file.
  if (intent.mode.kind != CutoverModeKind::AdoptLegacy) w.key("expected_generation").u64(intent.mode.expected_generation);
  w.end_object();
  w.key("requested_at").u64(intent.requested_at);
  w.key("original_selector").begin_object();
  // For an absent selector the state is the only member; the reader refuses a binding or sha256
  // beside it.
  w.key("state").text(intent.original_selector.existing ? "existing" : "absent");
  if (intent.original_selector.existing) {
    write_file_binding(w, "binding", intent.original_selector.binding);
    w.key("sha256").text(intent.original_selector.sha256);
  }
  w.end_object();
  w.key("selection").begin_object();
  write_file_binding(w, "binding", intent.selection.binding);
  w.key("protection").text(protection_text(intent.selection.protection));
  w.end_object();
  // An unset publication is written as an explicit null instead of being left out, so the key is
  // there for either case.
  w.key("publication");
  if (intent.publication) {
    write_selector_record(w, *intent.publication);
  } else {
    w.null();
  }
  w.key("publication_metadata_sha256").optional_text(intent.publication_metadata_sha256);
  w.end_object();
}

// ---- reading ----

std::optional<IdentityBinding> read_identity(const Json* value) {
  if (value == nullptr) return std::nullopt;
  return read_identity_binding_json(*value);
}

// One unreadable field refuses the whole binding, so a caller never sees it half filled. The size
// is taken as any u64 here; kMaxManifestBytes is not applied.
std::optional<BackupBinding> read_backup(const Json* value) {
  if (value == nullptr) return std::nullopt;
  auto m = read_record_members(*value, {"manifest", "sha256", "bytes", "attempt"});
  if (!m) return std::nullopt;
  auto manifest = read_binding_value((*m)[0]);
  auto sha256 = read_text((*m)[1]);
  auto bytes = read_u64((*m)[2]);
  auto attempt = read_text((*m)[3]);
  if (!manifest || !sha256 || !bytes || !attempt) return std::nullopt;
  return BackupBinding{std::move(*manifest), std::move(*sha256), *bytes, std::move(*attempt)};
}

// A tagged record: the tag member at any position of an object, or first in
// an array. Every variant refuses members it does not have.
struct Tagged {
  std::string tag;
  // These point into the parsed document, which has to outlive the Tagged.
  std::vector<const Json*> rest;  // the remaining values, in the variant's member order
};

// The tag decides which other members a record may have, so it is found first and the whole record
// is then read against the tag plus that variant's members. For the kind recutover the rules are
// kind and expected_generation and rest holds one pointer; for adopt_legacy the only rule is kind
// and rest is empty. variant_of answers an unknown tag with an empty view.
std::optional<Tagged> read_tagged(const Json* value, std::string_view tag_name,
                                  std::string_view (*variant_of)(std::string_view),
                                  std::span<const std::string_view> (*members_of)(std::string_view)) {
  if (value == nullptr) return std::nullopt;
  const Json* tag = nullptr;
  if (value->is_object()) {
    auto found = value->find(std::string(tag_name));
    if (found == value->end()) return std::nullopt;
    tag = &*found;
  } else if (value->is_array() && !value->empty()) {
    tag = &(*value)[0];
  } else {
    return std::nullopt;
  }
  auto tag_text = read_text(tag);
  // This test has to come before members_of: mode_members and selector_members return their longer
  // list for any tag they do not single out, so an unknown tag would otherwise pass as a real
  // variant.
  if (!tag_text || variant_of(*tag_text).empty()) return std::nullopt;
  const auto names = members_of(*tag_text);
  std::vector<MemberRule> rules;
  // The tag gets a rule of its own so that it counts as a known member. It therefore takes index 0
  // of the result, which is why rest starts at begin() + 1.
  rules.push_back(MemberRule{tag_name});
  for (std::string_view name : names) rules.push_back(MemberRule{name});
  auto members = read_record_members(*value, rules, rules.size());
  if (!members) return std::nullopt;
  return Tagged{std::move(*tag_text), std::vector<const Json*>(members->begin() + 1, members->end())};
}

// The spans returned by mode_members and selector_members refer to these arrays, so they need
// static storage; arrays local to those functions would leave the spans dangling.
constexpr std::array<std::string_view, 1> kGenerationMembers{"expected_generation"};
constexpr std::array<std::string_view, 2> kExistingMembers{"binding", "sha256"};

std::string_view mode_variant(std::string_view tag) {
  return cutover_mode_from_text(tag) ? tag : std::string_view{};
}
// A kind newly added to cutover_mode_from_text would get expected_generation here unless it is
// singled out as adopt_legacy is.
std::span<const std::string_view> mode_members(std::string_view tag) {
  if (tag == "adopt_legacy") return {};
  return kGenerationMembers;
}
std::string_view selector_variant(std::string_view tag) {
  return tag == "absent" || tag == "existing" ? tag : std::string_view{};
}
std::span<const std::string_view> selector_members(std::string_view tag) {
  if (tag == "absent") return {};
  return kExistingMembers;
}

std::optional<CutoverMode> read_mode(const Json* value) {
  auto tagged = read_tagged(value, "kind", mode_variant, mode_members);
  if (!tagged) return std::nullopt;
  // The tag has already passed mode_variant, which asks the same function, so the optional holds a
  // value. The generation stays 0 for AdoptLegacy, and for the other kinds rest has exactly the
  // one element read below.
  CutoverMode mode{*cutover_mode_from_text(tagged->tag), 0};
  if (mode.kind != CutoverModeKind::AdoptLegacy) {
    auto generation = read_u64(tagged->rest[0]);
    if (!generation) return std::nullopt;
    mode.expected_generation = *generation;
  }
  return mode;
}

std::optional<OriginalSelector> read_original_selector(const Json* value) {
  auto tagged = read_tagged(value, "state", selector_variant, selector_members);
  if (!tagged) return std::nullopt;
  // A default OriginalSelector already means absent: existing is false and the binding and digest
  // are left at their defaults.
  if (tagged->tag == "absent") return OriginalSelector{};
  // The indexes follow kExistingMembers: binding first, then sha256.
  auto binding = read_binding_value(tagged->rest[0]);
  auto sha256 = read_text(tagged->rest[1]);
  if (!binding || !sha256) return std::nullopt;
  return OriginalSelector{true, std::move(*binding), std::move(*sha256)};
}

std::optional<CutoverSelection> read_selection(const Json* value) {
  if (value == nullptr) return std::nullopt;
  auto m = read_record_members(*value, {"binding", "protection"});
  if (!m) return std::nullopt;
  auto binding = read_binding_value((*m)[0]);
  // read_enum_text takes a reference, unlike the readers that accept the pointer itself, so a null
  // pointer must be caught before it is dereferenced.
  if (!binding || (*m)[1] == nullptr) return std::nullopt;
  auto protection = read_enum_text(*(*m)[1]);
  if (!protection) return std::nullopt;
  // Dpapi is only the starting value. A third word is refused below, so it cannot slip through as
  // the default.
  CutoverSelection selection{std::move(*binding), CredentialProtection::Dpapi};
  if (*protection == "plaintext") {
    selection.protection = CredentialProtection::Plaintext;
  } else if (*protection != "dpapi") {
    return std::nullopt;
  }
  return selection;
}

// Metadata is an array with one number per byte. The bound of 255 keeps the cast below from losing
// bits, and a single bad element refuses the whole array. An empty array is a valid result of zero
// bytes, distinct from nothing.
std::optional<std::vector<std::uint8_t>> read_metadata(const Json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value->size());
  for (const Json& element : *value) {
    auto byte = read_unsigned(&element, 255);
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(*byte));
  }
  return bytes;
}

std::optional<SelectorRecord> read_selector_record(const Json& value) {
  auto m = read_record_members(value, {"schema", "attempt", "profile", "credential", "temporary", "destination",
                                       "metadata"});
  if (!m) return std::nullopt;
  auto schema = read_u32((*m)[0]);
  auto attempt = read_text((*m)[1]);
  auto profile = read_binding_value((*m)[2]);
  auto credential = read_binding_value((*m)[3]);
  auto temporary = read_binding_value((*m)[4]);
  auto destination = read_text((*m)[5]);
  auto metadata = read_metadata((*m)[6]);
  if (!schema || !attempt || !profile || !credential || !temporary || !destination || !metadata) return std::nullopt;
  // The values are assigned by position, so a new or moved field in SelectorRecord has to be
  // followed here.
  return SelectorRecord{*schema,           std::move(*attempt),     std::move(*profile), std::move(*credential),
                        std::move(*temporary), std::move(*destination), std::move(*metadata)};
}

// The position in this table is the index parse_cutover_intent uses: m[4] is the installation and
// m[10] the publication. A rule inserted in the middle shifts every later index. The true marks
// the two members that may be missing.
constexpr std::array<MemberRule, 12> kIntentRules{{{"schema"},
                                                   {"attempt"},
                                                   {"profile"},
                                                   {"database"},
                                                   {"installation"},
                                                   {"backup"},
                                                   {"mode"},
                                                   {"requested_at"},
                                                   {"original_selector"},
                                                   {"selection"},
                                                   {"publication", true},
                                                   {"publication_metadata_sha256", true}}};

}  // namespace

std::string_view cutover_mode_text(CutoverModeKind kind) {
  switch (kind) {
    case CutoverModeKind::AdoptLegacy:
      return "adopt_legacy";
    case CutoverModeKind::SchemaV2:
      return "schema_v2";
    case CutoverModeKind::Recutover:
      return "recutover";
  }
  // Reached only by a value outside the three enumerators.
  return "adopt_legacy";
}

// The inverse of cutover_mode_text. The match is exact and case sensitive, so "Recutover" gives
// nothing.
std::optional<CutoverModeKind> cutover_mode_from_text(std::string_view text) {
  if (text == "adopt_legacy") return CutoverModeKind::AdoptLegacy;
  if (text == "schema_v2") return CutoverModeKind::SchemaV2;
  if (text == "recutover") return CutoverModeKind::Recutover;
  return std::nullopt;
}

StorageResult<std::string> serialize_cutover_intent(const CutoverIntent& intent) {
  CompactWriter w;
  write_intent(w, intent);
  return take_cutover_text(w);
}

StorageResult<DigestedFile> write_cutover_intent(std::string_view path, const CutoverIntent& intent) {
  BW_TRY(auto text, serialize_cutover_intent(intent));
  return write_cutover_file(path, text);
}

// The ten required members are all read and then tested together, before anything is moved into
// the intent. The pointers in m lead into the parsed value, so that value has to stay alive until
// the end of the function.
std::optional<CutoverIntent> parse_cutover_intent(std::string_view bytes) {
  auto value = parse_strict_json(bytes);
  if (!value) return std::nullopt;
  auto members = read_record_members(*value, kIntentRules, kIntentRules.size());
  if (!members) return std::nullopt;
  const auto& m = *members;
  CutoverIntent intent;
  auto schema = read_u32(m[0]);
  auto attempt = read_text(m[1]);
  auto profile = read_binding_value(m[2]);
  auto database = read_binding_value(m[3]);
  auto installation = read_identity(m[4]);
  auto backup = read_backup(m[5]);
  auto mode = read_mode(m[6]);
  auto requested_at = read_u64(m[7]);
  auto original = read_original_selector(m[8]);
  auto selection = read_selection(m[9]);
  if (!schema || !attempt || !profile || !database || !installation || !backup || !mode || !requested_at ||
      !original || !selection) {
    return std::nullopt;
  }
  intent.schema = *schema;
  intent.attempt = std::move(*attempt);
  intent.profile = std::move(*profile);
  intent.database = std::move(*database);
  intent.installation = std::move(*installation);
  intent.backup = std::move(*backup);
  intent.mode = *mode;
  intent.requested_at = *requested_at;
  intent.original_selector = std::move(*original);
  intent.selection = std::move(*selection);
  // A null pointer leaves the publication unset, but one that is there and malformed refuses the
  // whole intent instead of counting as unset.
  if (m[10] != nullptr) {
    auto publication = read_selector_record(*m[10]);
    if (!publication) return std::nullopt;
    intent.publication = std::move(*publication);
  }
  if (m[11] != nullptr) {
    auto digest = read_text(m[11]);
    if (!digest) return std::nullopt;
    intent.publication_metadata_sha256 = std::move(*digest);
  }
  return intent;
}

}  // namespace bw
