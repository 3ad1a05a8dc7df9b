/*
 * Streams the record through a CompactWriter in one fixed member order; the steps go unchecked,
 * and a text that cannot be written shows only in the empty result of take_plain.
 */
#include "profile/store/admitted_layout_record.h"

#include "core/json/compact_writer.h"

namespace bw {

std::optional<std::string> write_admitted_layout_record(const AdmittedLayoutRecord& record) {
  CompactWriter w;
  w.begin_object();
  w.key("schema").u64(record.schema);
  w.key("storage_id").text(record.storage_id);
  w.key("canonical_root").text(record.canonical_root);
  w.key("data_root").text(record.data_root);
  w.key("directories").begin_array();
  for (const auto& directory : record.directories) w.text(directory);
  w.end_array();
  w.end_object();
  return w.take_plain();
}

}  // namespace bw
