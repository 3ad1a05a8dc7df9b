#pragma once
// The admitted layout record: the content of layout.json and the layout the
// registry locator carries. The roots and the six folders are file bindings,
// so the record names the folders themselves, not only their paths.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/file_binding.h"

namespace bw {

struct AdmittedLayoutRecord {
  std::uint32_t schema = 1;
  std::string storage_id;
  FileBinding canonical_root;
  FileBinding data_root;
  std::vector<FileBinding> directories;  // the six layout folders, in order
};

// Compact JSON with every object's members in byte order of their names,
// the form the application's storage writes, so both sides give layout.json
// the same bytes; nothing when a text or path is not valid UTF-8 (such a
// path cannot be written).
std::optional<std::string> write_admitted_layout_record(const AdmittedLayoutRecord& record);

}  // namespace bw
