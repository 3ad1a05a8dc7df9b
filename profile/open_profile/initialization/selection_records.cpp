#include "profile/open_profile/initialization/selection_records.h"

#include <algorithm>
#include <array>
#include <span>

#include "core/json/compact_writer.h"
#include "core/json/json_wipe.h"
#include "core/json/record_reader.h"
#include "core/json/strict_json.h"
#include "core/util/hex.h"
#include "core/util/sha.h"
#include "core/util/utf8.h"
#include "platform/files/bound_file.h"
#include "platform/paths/path_rules.h"
#include "profile/open_profile/initialization/binding_records.h"
#include "profile/open_profile/initialization/initialization_names.h"
#include "profile/open_profile/initialization/marker_files.h"

namespace bw {
namespace {

constexpr std::array<MemberRule, 16> kIntentRules{{
    {"schema"},
    {"attempt"},
    {"initialization_attempt"},
    {"initialization_sha256"},
    {"installation"},
    {"root"},
    {"database"},
    {"expected_generation"},
    {"original_state"},
    {"previous", true},
    {"source"},
    {"protection"},
    {"selected_path"},
    {"selector_temporary"},
    {"selector_metadata"},
    {"selector_sha256"},
}};

std::optional<CredentialProtection> protection_of(std::string_view text) {
  if (text == "dpapi") return CredentialProtection::Dpapi;
  if (text == "plaintext") return CredentialProtection::Plaintext;
  return std::nullopt;
}

std::optional<SelectionMarker> read_marker(const Json& value) {
  const auto m = read_record_members(value, {"attempt", "intent_sha256", "committed_generation"});
  if (!m) return std::nullopt;
  SelectionMarker marker;
  if (!take_text((*m)[0], marker.attempt) || !take_text((*m)[1], marker.intent_sha256) ||
      !take_u64((*m)[2], marker.committed_generation)) {
    return std::nullopt;
  }
  return marker;
}

// The members after the tag, as an object without `route` or the array's
// remaining values.
std::optional<SelectionSource> read_source(const Json& value) {
  std::string route;
  Json rest;
  if (value.is_object()) {
    const auto tag = value.find("route");
    if (tag == value.end() || !tag->is_string()) return std::nullopt;
    route = tag->get<std::string>();
    rest = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() != "route") rest[it.key()] = it.value();
    }
  } else if (value.is_array()) {
    if (value.empty() || !value[0].is_string()) return std::nullopt;
    route = value[0].get<std::string>();
    rest = Json::array();
    for (std::size_t i = 1; i < value.size(); ++i) rest.push_back(value[i]);
  } else {
    return std::nullopt;
  }
  if (route == "typed") {
    const auto m = read_record_members(rest, {"temporary", "ciphertext_sha256"});
    TypedSource typed;
    if (!m || !take_file_binding((*m)[0], typed.temporary) || !take_text((*m)[1], typed.ciphertext_sha256)) {
      return std::nullopt;
    }
    return SelectionSource{std::move(typed)};
  }
  if (route == "external") {
    const auto m = read_record_members(rest, {"file"});
    ExternalSource external;
    if (!m || !take_file_binding((*m)[0], external.file)) return std::nullopt;
    return SelectionSource{std::move(external)};
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> read_bytes(const Json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(value->size());
  for (const auto& element : *value) {
    auto byte = read_unsigned(&element, 255);
    if (!byte) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(*byte));
  }
  return out;
}

bool same_file_identity(const FileBinding& a, const FileBinding& b) {
  return a.volume_serial == b.volume_serial && a.file_index == b.file_index;
}

// `binding` names `name` directly inside the folder `root` names.
bool names_child(const FileBinding& binding, const FileBinding& root, std::string_view name) {
  return paths_equal_by_components(binding.resolved_path, root.resolved_path + "/" + std::string(name));
}

bool inside_folder_literally(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

}  // namespace

std::string_view credential_protection_text(CredentialProtection protection) noexcept {
  return protection == CredentialProtection::Plaintext ? "plaintext" : "dpapi";
}

std::optional<std::string> selection_intent_json(const SelectionIntent& intent) {
  CompactWriter out;
  out.begin_object();
  out.key("schema").u64(intent.schema);
  out.key("attempt").text(intent.attempt);
  out.key("initialization_attempt").text(intent.initialization_attempt);
  out.key("initialization_sha256").text(intent.initialization_sha256);
  write_installation_binding(out, intent.installation);
  write_file_binding(out, "root", intent.root);
  write_file_binding(out, "database", intent.database);
  out.key("expected_generation").u64(intent.expected_generation);
  out.key("original_state").text(intent.original_state);
  out.key("previous");
  if (intent.previous) {
    out.begin_object();
    out.key("attempt").text(intent.previous->attempt);
    out.key("intent_sha256").text(intent.previous->intent_sha256);
    out.key("committed_generation").u64(intent.previous->committed_generation);
    out.end_object();
  } else {
    out.null();
  }
  out.key("source").begin_object();
  if (const auto* typed = std::get_if<TypedSource>(&intent.source)) {
    out.key("route").text("typed");
    write_file_binding(out, "temporary", typed->temporary);
    out.key("ciphertext_sha256").text(typed->ciphertext_sha256);
  } else {
    out.key("route").text("external");
    write_file_binding(out, "file", std::get<ExternalSource>(intent.source).file);
  }
  out.end_object();
  out.key("protection").text(credential_protection_text(intent.protection));
  out.key("selected_path").text(intent.selected_path);
  write_file_binding(out, "selector_temporary", intent.selector_temporary);
  write_byte_list(out, "selector_metadata", intent.selector_metadata);
  out.key("selector_sha256").text(intent.selector_sha256);
  out.end_object();
  return out.take_plain();
}

std::optional<SelectionIntent> parse_selection_intent(std::string_view bytes) {
  auto tree = parse_strict_json(bytes);
  if (!tree) return std::nullopt;
  JsonWipeGuard wipe(*tree);
  const auto m = read_record_members(*tree, kIntentRules, kIntentRules.size());
  if (!m) return std::nullopt;
  SelectionIntent intent;
  auto schema = read_u32((*m)[0]);
  std::optional<IdentityBinding> installation;
  if ((*m)[4] != nullptr) installation = read_identity_binding_json(*(*m)[4]);
  if (!schema || !take_text((*m)[1], intent.attempt) || !take_text((*m)[2], intent.initialization_attempt) ||
      !take_text((*m)[3], intent.initialization_sha256) || !installation || !take_file_binding((*m)[5], intent.root) ||
      !take_file_binding((*m)[6], intent.database) || !take_u64((*m)[7], intent.expected_generation) ||
      !take_text((*m)[8], intent.original_state) || !take_text((*m)[12], intent.selected_path) ||
      !take_file_binding((*m)[13], intent.selector_temporary) || !take_text((*m)[15], intent.selector_sha256)) {
    return std::nullopt;
  }
  intent.schema = *schema;
  intent.installation = std::move(*installation);
  if ((*m)[9] != nullptr) {
    auto previous = read_marker(*(*m)[9]);
    if (!previous) return std::nullopt;
    intent.previous = std::move(*previous);
  }
  if ((*m)[10] == nullptr) return std::nullopt;
  auto source = read_source(*(*m)[10]);
  if (!source) return std::nullopt;
  intent.source = std::move(*source);
  if ((*m)[11] == nullptr) return std::nullopt;
  auto protection_text = read_enum_text(*(*m)[11]);
  if (!protection_text) return std::nullopt;
  auto protection = protection_of(*protection_text);
  if (!protection) return std::nullopt;
  intent.protection = *protection;
  auto metadata = read_bytes((*m)[14]);
  if (!metadata) return std::nullopt;
  intent.selector_metadata = std::move(*metadata);
  return intent;
}

StorageResult<DigestedFile> write_selection_intent(std::string_view path, const SelectionIntent& intent) {
  return write_marker_file(path, selection_intent_json(intent));
}

StorageResult<SelectionIntent> read_credential_selection_intent(DigestedFile& file) {
  BW_TRY(auto bytes, read_marker_file(file));
  auto intent = parse_selection_intent(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!intent) return storage_recovery_required();
  return std::move(*intent);
}

StorageResult<std::string> encode_selector_document(std::string_view path, CredentialProtection protection) {
  if (!is_valid_utf8(path)) return storage_recovery_required();
  auto encoded = encode_credential_location(LocationDocument{std::string(path), protection});
  if (!encoded) {
    if (encoded.error() == PlatformError::Malformed) return storage_recovery_required();
    return storage_error(encoded.error());
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(encoded->data());
  BW_TRY_STATUS_AS(storage_error, parse_credential_location(std::span<const std::uint8_t>(bytes, encoded->size())));
  return std::move(*encoded);
}

StorageStatus check_selection_intent(const SelectionIntent& intent, const SelectionProfileFacts& profile) {
  const FileBinding& root = intent.root;
  const bool identity_holds =
      intent.schema == 1 && is_lower_hex(intent.attempt, 32) &&
      intent.initialization_attempt == profile.initialization_attempt &&
      intent.initialization_sha256 == profile.initialization_sha256 && intent.installation == profile.installation &&
      same_file_binding(intent.root, profile.root) && same_file_binding(intent.database, profile.database) &&
      intent.expected_generation < kMaxSelectionGeneration;
  if (!identity_holds) return storage_recovery_required();

  const std::string selector_name = ".bw-selection-" + intent.attempt + ".tmp";
  if (!names_child(intent.selector_temporary, root, selector_name)) return storage_recovery_required();
  auto selector = encode_selector_document(intent.selected_path, intent.protection);
  if (!selector) return storage_recovery_required();
  if (!std::equal(selector->begin(), selector->end(), intent.selector_metadata.begin(),
                  intent.selector_metadata.end(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }) ||
      intent.selector_sha256 != sha256_hex(*selector)) {
    return storage_recovery_required();
  }

  const FileBinding* source_file = nullptr;
  if (const auto* typed = std::get_if<TypedSource>(&intent.source)) {
    if (!names_child(typed->temporary, root, ".bw-credential-" + intent.attempt + ".tmp") ||
        intent.protection != CredentialProtection::Dpapi ||
        !paths_equal_by_components(intent.selected_path,
                                   root.resolved_path + "/" + std::string(kProtectedCredentialsFile)) ||
        !is_lower_hex(typed->ciphertext_sha256, 64)) {
      return storage_recovery_required();
    }
    source_file = &typed->temporary;
  } else {
    const auto& external = std::get<ExternalSource>(intent.source);
    if (!paths_equal_by_components(external.file.resolved_path, intent.selected_path) ||
        inside_folder_literally(intent.selected_path, root.resolved_path)) {
      return storage_recovery_required();
    }
    source_file = &external.file;
  }

  if (intent.original_state == "not_configured") {
    if (intent.previous) return storage_recovery_required();
  } else if (intent.original_state == "selected") {
    if (!intent.previous || !is_lower_hex(intent.previous->attempt, 32) ||
        !is_lower_hex(intent.previous->intent_sha256, 64) || !std::holds_alternative<TypedSource>(intent.source) ||
        intent.previous->committed_generation < 1 ||
        intent.previous->committed_generation > intent.expected_generation) {
      return storage_recovery_required();
    }
  } else {
    return storage_recovery_required();
  }

  if (same_file_identity(intent.selector_temporary, *source_file)) return storage_recovery_required();
  std::vector<FileBinding> others = profile.other_files;
  others.push_back(profile.database);
  for (const auto& other : others) {
    if (same_file_identity(other, intent.selector_temporary) || same_file_identity(other, *source_file)) {
      return storage_recovery_required();
    }
  }
  return Ok<StorageError>();
}

}  // namespace bw
