/*
 * Turns file and installation identities into JSON and back. The two object builders are shared by
 * the compact writers and the bounded writers, so both kinds produce the same keys in the same
 * order. The bounded path builds the value in a temporary compact writer first and then hands the
 * finished member over as one string. Reading goes the other way: a record is split into its
 * expected members, each one is converted, and a result is returned only when all of them fit.
 */
#include "profile/open_profile/initialization/binding_records.h"

#include <string>

#include "core/json/record_reader.h"
#include "core/json/strict_json.h"

namespace bw {
namespace {

// Writes one compact member value through the record writer, so both writer
// kinds share one escaping, then appends it within the bound.
BoundedJsonStatus append_bounded(BoundedManifestWriter& out, bool first_member, std::string_view name,
                                 CompactWriter& value) {
  // A writer in error yields no text. The cause is reported as InvalidPath whatever string was at
  // fault, an installation string included; only a member name that cannot be written gives
  // InvalidText.
  auto text = value.take_plain();
  if (!text) return Err{BoundedJsonFailure::InvalidPath};
  std::string member;
  // An empty name means a bare value: no key, no colon and no comma, whatever `first_member` says.
  // With the name "database" and `first_member` false the text becomes `,"database":{...}`.
  if (!name.empty()) {
    CompactWriter key;
    key.text(name);
    auto quoted = key.take_plain();
    if (!quoted) return Err{BoundedJsonFailure::InvalidText};
    if (!first_member) member += ',';
    member += *quoted;
    member += ':';
  }
  member += *text;
  // The comma, key and value go out in one call, so the limit accepts or refuses the member as a
  // whole. Separate calls could leave a key without its value.
  return out.write_manifest_bytes_bounded(member);
}

// The key order here is also the order of the name list in read_file_binding_json. Since that
// reader accepts a positional array too, a reordering there changes which element is taken for
// which field.
void file_binding_object(CompactWriter& out, const FileBinding& binding) {
  out.begin_object();
  out.key("volume_serial").u64(binding.volume_serial);
  out.key("file_index").u64(binding.file_index);
  out.key("resolved_path").text(binding.resolved_path);
  out.end_object();
}

void identity_object(CompactWriter& out, const IdentityBinding& identity) {
  out.begin_object();
  out.key("installation_id").text(identity.installation_id);
  out.key("public_key_b64").text(identity.public_key_b64);
  out.end_object();
}

}  // namespace

void write_file_binding(CompactWriter& out, std::string_view name, const FileBinding& binding) {
  out.key(name);
  file_binding_object(out, binding);
}

void write_installation_binding(CompactWriter& out, const IdentityBinding& identity) {
  out.key("installation");
  identity_object(out, identity);
}

void write_metadata_field(CompactWriter& out, std::span<const std::uint8_t> bytes) {
  write_byte_list(out, "metadata", bytes);
}

void write_byte_list(CompactWriter& out, std::string_view name, std::span<const std::uint8_t> bytes) {
  out.key(name).begin_array();
  // The bytes are written as numbers, not as text, so they need not be valid UTF-8: the bytes 0
  // and 255 become `[0,255]`, and an empty span becomes `[]`.
  for (const std::uint8_t byte : bytes) out.u64(byte);
  out.end_array();
}

void write_interval_field(CompactWriter& out, std::uint64_t start_unix_ms, std::uint64_t end_unix_ms) {
  out.key("interval").begin_object();
  out.key("start_unix_ms").u64(start_unix_ms);
  out.key("end_unix_ms").u64(end_unix_ms);
  out.end_object();
}

BoundedJsonStatus write_file_binding_json(BoundedManifestWriter& out, const FileBinding& binding) {
  CompactWriter value;
  file_binding_object(value, binding);
  return append_bounded(out, true, {}, value);
}

BoundedJsonStatus write_file_binding_field(BoundedManifestWriter& out, bool first_member,
                                           std::string_view name, const FileBinding& binding) {
  CompactWriter value;
  file_binding_object(value, binding);
  return append_bounded(out, first_member, name, value);
}

BoundedJsonStatus write_identity_binding_field(BoundedManifestWriter& out, bool first_member,
                                               const IdentityBinding& identity) {
  CompactWriter value;
  identity_object(value, identity);
  return append_bounded(out, first_member, "installation", value);
}

BoundedJsonStatus write_path_field(BoundedManifestWriter& out, bool first_member, std::string_view name,
                                   std::string_view path) {
  CompactWriter value;
  value.text(path);
  return append_bounded(out, first_member, name, value);
}

std::optional<FileBinding> read_file_binding_json(const Json& value) {
  // The result follows the order of this name list and not the order in the input, which is why
  // the fixed indexes below are right for both accepted forms.
  const auto members = read_record_members(value, {"volume_serial", "file_index", "resolved_path"});
  if (!members) return std::nullopt;
  const auto serial = read_u32((*members)[0]);
  const auto index = read_u64((*members)[1]);
  auto path = read_text((*members)[2]);
  if (!serial || !index || !path) return std::nullopt;
  return FileBinding{*serial, *index, std::move(*path)};
}

bool take_file_binding(const Json* value, FileBinding& out) {
  if (value == nullptr) return false;
  auto binding = read_file_binding_json(*value);
  if (!binding) return false;
  // Assigned only after the whole binding was read, so a bad last member cannot leave `out` half
  // replaced.
  out = std::move(*binding);
  return true;
}

std::optional<IdentityBinding> read_identity_binding_json(const Json& value) {
  const auto members = read_record_members(value, {"installation_id", "public_key_b64"});
  if (!members) return std::nullopt;
  IdentityBinding identity;
  // The fields are filled one after the other, but a failure on the second drops the whole local
  // object, so no caller sees an identity with only one string set.
  if (!take_text((*members)[0], identity.installation_id) || !take_text((*members)[1], identity.public_key_b64)) {
    return std::nullopt;
  }
  return identity;
}

std::optional<IdentityBinding> read_identity_binding_from_bytes(std::string_view bytes) {
  const auto tree = parse_strict_json(bytes);
  if (!tree) return std::nullopt;
  return read_identity_binding_json(*tree);
}

}  // namespace bw
