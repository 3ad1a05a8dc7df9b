#pragma once
// A file binding as the compact JSON text that the records holding one
// store, for tests that write such records by hand.

#include <optional>
#include <string>

#include "core/json/compact_writer.h"
#include "platform/files/file_binding.h"

namespace bw {

// {volume_serial, file_index, resolved_path} in this order; nothing when the
// path is not valid UTF-8.
inline std::optional<std::string> file_binding_json_text(const FileBinding& binding) {
  CompactWriter w;
  w.begin_object();
  w.key("volume_serial").u64(binding.volume_serial);
  w.key("file_index").u64(binding.file_index);
  w.key("resolved_path").text(binding.resolved_path);
  w.end_object();
  return w.take_plain();
}

}  // namespace bw
