#pragma once
// layout.json as the application's storage writes it, for the tests that lay
// out a data root and compare the profile's reading of it.

#include <optional>
#include <string>
#include <utility>

#include "core/json/canonical_json.h"
#include "profile/store/files/admitted_layout_record.h"

namespace bw {

// Compact JSON with every object's members in byte order of their names;
// nothing when a text or path is not valid UTF-8 (such a path cannot be
// written).
inline std::optional<std::string> write_admitted_layout_record(const AdmittedLayoutRecord& record) {
  auto root = file_binding_to_json(record.canonical_root);
  auto data = file_binding_to_json(record.data_root);
  if (!root || !data) return std::nullopt;
  Json directories = Json::array();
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
