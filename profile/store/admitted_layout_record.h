#pragma once
// The admitted layout record: the content of layout.json and the layout the
// registry locator carries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bw {

struct AdmittedLayoutRecord {
  std::uint32_t schema = 1;
  std::string storage_id;
  std::string canonical_root;
  std::string data_root;
  std::vector<std::string> directories;  // the six layout folders, in order
};

// A JSON object of schema, storage_id, canonical_root, data_root and
// directories, written compactly in that order; nothing when a text or path
// is not valid UTF-8 (such a path cannot be written).
std::optional<std::string> write_admitted_layout_record(const AdmittedLayoutRecord& record);

}  // namespace bw
