#pragma once
// The binding records' members written by the tests: the interval through
// the compact writer, and file bindings, the installation and paths through
// the bounded manifest writer. `first_member`: no comma before the member.
// A path that is not valid UTF-8: InvalidPath; past the limit:
// ManifestLimit, nothing appended.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/compact_writer.h"
#include "profile/open_profile/initialization/binding_records.h"
#include "profile/side_tables/records/bounded_json_size.h"

namespace bw {

// Member `interval`: {start_unix_ms, end_unix_ms}.
inline void write_interval_field(CompactWriter& out, std::uint64_t start_unix_ms, std::uint64_t end_unix_ms) {
  out.key("interval").begin_object();
  out.key("start_unix_ms").u64(start_unix_ms);
  out.key("end_unix_ms").u64(end_unix_ms);
  out.end_object();
}

namespace binding_records_test {

// One compact member value through the record writer, so both writer kinds
// share one escaping, appended within the bound.
inline BoundedJsonStatus append_bounded(BoundedManifestWriter& out, bool first_member, std::string_view name,
                                        CompactWriter& value) {
  auto text = value.take_plain();
  if (!text) return Err{BoundedJsonFailure::InvalidPath};
  std::string member;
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
  return out.write_manifest_bytes_bounded(member);
}

inline void file_binding_object(CompactWriter& out, const FileBinding& binding) {
  out.begin_object();
  out.key("volume_serial").u64(binding.volume_serial);
  out.key("file_index").u64(binding.file_index);
  out.key("resolved_path").text(binding.resolved_path);
  out.end_object();
}

}  // namespace binding_records_test

inline BoundedJsonStatus write_file_binding_json(BoundedManifestWriter& out, const FileBinding& binding) {
  CompactWriter value;
  binding_records_test::file_binding_object(value, binding);
  return binding_records_test::append_bounded(out, true, {}, value);
}

inline BoundedJsonStatus write_file_binding_field(BoundedManifestWriter& out, bool first_member,
                                                  std::string_view name, const FileBinding& binding) {
  CompactWriter value;
  binding_records_test::file_binding_object(value, binding);
  return binding_records_test::append_bounded(out, first_member, name, value);
}

inline BoundedJsonStatus write_identity_binding_field(BoundedManifestWriter& out, bool first_member,
                                                      const IdentityBinding& identity) {
  CompactWriter value;
  value.begin_object();
  value.key("installation_id").text(identity.installation_id);
  value.key("public_key_b64").text(identity.public_key_b64);
  value.end_object();
  return binding_records_test::append_bounded(out, first_member, "installation", value);
}

inline BoundedJsonStatus write_path_field(BoundedManifestWriter& out, bool first_member, std::string_view name,
                                          std::string_view path) {
  CompactWriter value;
  value.text(path);
  return binding_records_test::append_bounded(out, first_member, name, value);
}

}  // namespace bw
