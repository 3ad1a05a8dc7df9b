#pragma once
// The admitted layout record: the content of layout.json and the layout the
// registry locator carries. The roots and the six folders are file bindings,
// so the record names the folders themselves, not only their paths.

#include <cstdint>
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

}  // namespace bw
