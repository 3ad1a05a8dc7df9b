#pragma once
// The JSON forms of the two naming records every marker, row and backup
// record of the profile folder repeats: a file's identity and the
// installation's identity. Writers append to a compact writer (markers and
// rows) or to a bounded writer (backup and cutover records); readers take
// the object form in any member order or the positional array form, and
// refuse unknown, repeated or missing members.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/json/compact_writer.h"
#include "core/json/json.h"
#include "platform/files/file_binding.h"
#include "profile/side_records/bounded_json_size.h"
#include "profile/signed_records/identity_binding.h"

namespace bw {

// Member `name` with a {volume_serial, file_index, resolved_path} object. A
// path that is not valid UTF-8 puts the writer in error.
void write_file_binding(CompactWriter& out, std::string_view name, const FileBinding& binding);
// Member `installation` with an {installation_id, public_key_b64} object.
void write_installation_binding(CompactWriter& out, const IdentityBinding& identity);
// Member `name`: the bytes as an array of decimal numbers.
void write_byte_list(CompactWriter& out, std::string_view name, std::span<const std::uint8_t> bytes);
// The same as member `metadata`.
void write_metadata_field(CompactWriter& out, std::span<const std::uint8_t> bytes);
// Member `interval`: {start_unix_ms, end_unix_ms}.
void write_interval_field(CompactWriter& out, std::uint64_t start_unix_ms, std::uint64_t end_unix_ms);

// The bounded twins. `first_member`: no comma before the member. A path that
// is not valid UTF-8: InvalidPath; past the limit: ManifestLimit, nothing
// appended.
BoundedJsonStatus write_file_binding_json(BoundedManifestWriter& out, const FileBinding& binding);
BoundedJsonStatus write_file_binding_field(BoundedManifestWriter& out, bool first_member,
                                           std::string_view name, const FileBinding& binding);
BoundedJsonStatus write_identity_binding_field(BoundedManifestWriter& out, bool first_member,
                                               const IdentityBinding& identity);
BoundedJsonStatus write_path_field(BoundedManifestWriter& out, bool first_member, std::string_view name,
                                   std::string_view path);

// volume_serial an integer 0..2^32-1, file_index 0..2^64-1, resolved_path a
// string (its content is checked where the binding is compared). Nothing for
// any other shape. The object form of file_binding_to_json is read as well.
std::optional<FileBinding> read_file_binding_json(const Json& value);
// The same for a record member: false, `out` untouched, when the member is
// missing or is no binding.
bool take_file_binding(const Json* value, FileBinding& out);

// Two strings; their content is checked by deriving the binding again.
std::optional<IdentityBinding> read_identity_binding_json(const Json& value);
// The same from raw bytes, read with the strict reader.
std::optional<IdentityBinding> read_identity_binding_from_bytes(std::string_view bytes);

}  // namespace bw
