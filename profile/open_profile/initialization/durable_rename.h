#pragma once
// A rename inside a bound folder that is on disk when it returns: the
// platform's rename (never replacing an existing entry, identity kept),
// then the folder itself flushed, so a crash cannot bring back the old name.

#include <string_view>

#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

// The rename's own kind, or Platform Io when the folder cannot be flushed.
StorageStatus rename_durably(BoundFile& file, BoundDirectory& folder, std::string_view name);

}  // namespace bw
