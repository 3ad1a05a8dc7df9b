/*
 * Converts a file binding to and from the JSON value other records embed, so reading and writing
 * agree on its member names.
 */
#include "profile/cutover/binding_values.h"

#include "core/json/json.h"
#include "core/json/record_reader.h"
#include "platform/paths/path_rules.h"

namespace bw {

std::optional<FileBinding> read_binding_value(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_object()) return file_binding_from_json(*value);
  // The listed order gives the positions in `members`: a JSON array such as [7, 42, "/data/a"]
  // yields serial 7, index 42 and that path.
  auto members = read_record_members(*value, {"volume_serial", "file_index", "resolved_path"});
  if (!members) return std::nullopt;
  auto serial = read_u32((*members)[0]);
  auto index = read_u64((*members)[1]);
  auto path = read_text((*members)[2]);
  if (!serial || !index || !path || !is_safe_absolute_path(*path)) return std::nullopt;
  return FileBinding{*serial, *index, std::move(*path)};
}

void write_binding_value(CompactWriter& writer, const FileBinding& binding) {
  writer.begin_object();
  writer.key("volume_serial").u64(binding.volume_serial);
  writer.key("file_index").u64(binding.file_index);
  writer.key("resolved_path").text(binding.resolved_path);
  writer.end_object();
}

}  // namespace bw
