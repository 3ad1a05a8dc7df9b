/*
 * Validates import roles, builds the journal file name for a role, and parses the receipt's target
 * array. Parsing is all or nothing and checks only the shape of a role; callers apply
 * is_import_role themselves.
 */
#include "profile/migration/import/import_records.h"

#include "core/json/json.h"
#include "core/json/record_reader.h"
#include "profile/migration/cutover/binding_values.h"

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

// The permitted characters include no dot or slash, so a role can be placed in a file name without
// adding a path component or extension.
bool is_import_role(std::string_view role) {
  if (role.empty() || role.size() > kMaxRoleLength) return false;
  for (char c : role) {
    if (!is_role_char(c)) return false;
  }
  return true;
}

// Role "main" gives profile-import-publish-main.json; the longest role gives a name of 156
// characters.
std::optional<std::string> import_publish_intent_name(std::string_view role) {
  if (!is_import_role(role)) return std::nullopt;
  std::string name(kImportPublishPrefix);
  name.append(role);
  name.append(".json");
  return name;
}

// An empty array yields an empty list, not nothing, so the caller must reject zero targets.
std::optional<std::vector<ImportTargetBinding>> read_import_target_bindings(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<ImportTargetBinding> targets;
  targets.reserve(value.size());
  for (const Json& element : value) {
    auto target = read_target(element);
    if (!target) return std::nullopt;
    targets.push_back(std::move(*target));
  }
  return targets;
}

}  // namespace bw
