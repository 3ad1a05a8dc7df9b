/*
 * Turns a layout record into compact JSON text, and gives nothing when a binding or the finished
 * object cannot be written.
 */
#include "profile/store/files/admitted_layout_record.h"

#include <utility>

#include "core/json/canonical_json.h"

namespace bw {

std::optional<std::string> write_admitted_layout_record(const AdmittedLayoutRecord& record) {
  auto root = file_binding_to_json(record.canonical_root);
  auto data = file_binding_to_json(record.data_root);
  if (!root || !data) return std::nullopt;
  Json directories = Json::array();
  // The array keeps the vector's order. One folder that cannot be converted drops the whole
  // record, so a reader never gets a list with a gap in it.
  for (const FileBinding& directory : record.directories) {
    auto value = file_binding_to_json(directory);
    if (!value) return std::nullopt;
    directories.push_back(std::move(*value));
  }
  // The tree keeps its members sorted by name, so the compact text is the
  // byte-ordered form.
  Json object = Json::object();
  object["canonical_root"] = std::move(*root);
  object["data_root"] = std::move(*data);
  object["directories"] = std::move(directories);
  object["schema"] = record.schema;
  object["storage_id"] = record.storage_id;
  auto text = compact_json(object);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

}  // namespace bw
