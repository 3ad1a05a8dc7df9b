/*
 * Builds and reads the JSON that lets a file publication be resumed, and judges whether an intent
 * read back fits the work at hand. Reading and judging are separate: the reader accepts a record
 * by its form, and import_intent_matches then compares its values with the target's role, path,
 * length and digest. File bindings inside the records go through the shared binding reader, and a
 * malformed part refuses the whole record.
 */
#include "profile/cutover/import_records.h"

#include "core/json/json.h"
#include "core/json/record_reader.h"
#include "core/json/strict_json.h"
#include "core/util/hex.h"
#include "platform/paths/path_rules.h"
#include "profile/cutover/binding_values.h"

namespace bw {
namespace {

constexpr std::size_t kMaxRoleLength = 128;

bool is_role_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::optional<ImportTargetBinding> read_target(const Json& value) {
  auto members = read_record_members(value, {"role", "binding"});
  if (!members) return std::nullopt;
  auto role = read_text((*members)[0]);
  auto binding = read_binding_value((*members)[1]);
  if (!role || !binding) return std::nullopt;
  return ImportTargetBinding{std::move(*role), std::move(*binding)};
}

}  // namespace

// The set has no slash and no dot, so a role placed in a file name cannot lead to another folder.
bool is_import_role(std::string_view role) {
  if (role.empty() || role.size() > kMaxRoleLength) return false;
  for (char c : role) {
    if (!is_role_char(c)) return false;
  }
  return true;
}

std::optional<std::string> import_publish_intent_name(std::string_view role) {
  if (!is_import_role(role)) return std::nullopt;
  // The role `customer` gives `profile-import-publish-customer.json`.
  std::string name(kImportPublishPrefix);
  name.append(role);
  name.append(".json");
  return name;
}

std::optional<std::string> write_import_publish_intent(const ImportPublishIntent& intent) {
  CompactWriter w;
  w.begin_object();
  w.key("schema").u64(intent.schema);
  w.key("kind").text(intent.kind);
  w.key("role").text(intent.role);
  write_file_binding(w, "temporary", intent.temporary);
  w.key("destination").text(intent.destination);
  w.key("bytes").u64(intent.bytes);
  w.key("sha256").text(intent.sha256);
  w.end_object();
  auto text = w.take_plain();
  // A text of exactly 32768 bytes is still returned; one byte more gives nothing, as does a writer
  // in error.
  if (!text || text->size() > kImportRecordLimit) return std::nullopt;
  return text;
}

std::optional<ImportPublishIntent> read_import_publish_intent(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) return std::nullopt;
  auto members =
      read_record_members(*value, {"schema", "kind", "role", "temporary", "destination", "bytes", "sha256"});
  if (!members) return std::nullopt;
  const auto& m = *members;
  auto schema = read_u32(m[0]);
  auto kind = read_text(m[1]);
  auto role = read_text(m[2]);
  auto temporary = read_binding_value(m[3]);
  auto destination = read_text(m[4]);
  auto bytes = read_u64(m[5]);
  auto sha256 = read_text(m[6]);
  // Schema and kind are read but not judged: a record with schema 2 is returned here and turned
  // down by import_intent_matches.
  if (!schema || !kind || !role || !temporary || !destination || !bytes || !sha256) return std::nullopt;
  return ImportPublishIntent{*schema,           std::move(*kind), std::move(*role),  std::move(*temporary),
                             std::move(*destination), *bytes,     std::move(*sha256)};
}

bool import_intent_matches(const ImportPublishIntent& intent, std::string_view role, std::string_view destination,
                           std::uint64_t bytes, std::string_view sha256) {
  // The intent's own role, destination and digest must be well formed as well as equal, so
  // matching malformed arguments do not pass.
  return intent.schema == 1 && intent.kind == kImportPublishKind && is_import_role(intent.role) &&
         intent.role == role && is_safe_absolute_path(intent.destination) &&
         paths_equal_by_components(intent.destination, destination) && intent.bytes == bytes &&
         is_lower_hex(intent.sha256, 64) && intent.sha256 == sha256;
}

void write_import_target_bindings(CompactWriter& writer, const std::vector<ImportTargetBinding>& targets) {
  writer.begin_array();
  for (const ImportTargetBinding& target : targets) {
    // The error is left in the writer while the loop goes on closing what it opened; the caller
    // learns of it from the writer.
    if (!is_import_role(target.role)) writer.fail();
    writer.begin_object();
    writer.key("role").text(target.role);
    write_file_binding(writer, "binding", target.binding);
    writer.end_object();
  }
  writer.end_array();
}

std::optional<std::vector<ImportTargetBinding>> read_import_target_bindings(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<ImportTargetBinding> targets;
  targets.reserve(value.size());
  for (const Json& element : value) {
    auto target = read_target(element);
    // One bad element refuses the list; an empty array gives an empty list.
    if (!target) return std::nullopt;
    targets.push_back(std::move(*target));
  }
  return targets;
}

}  // namespace bw
