#pragma once
// The backup's record of the profile's credential selector
// (credential-location.json), as the cutover's credential steps read it.

#include <optional>
#include <string>
#include <vector>

#include "platform/files/file_binding.h"
#include "profile/backup/backup_manifest.h"

namespace bw {

struct LayoutEntryCopy {
  FileBinding binding;
  std::string sha256;
};

// The first selector entry: nothing when the backup saw no selector, a copy
// of its binding and digest when it copied one; Changed when there is no
// selector entry or the entry records anything else.
StorageResult<std::optional<LayoutEntryCopy>> find_layout_entry(const std::vector<PayloadEntry>& entries);

}  // namespace bw
