#pragma once
// Whether a name is present in a folder, for the steps that must tell a
// missing marker from an unreadable one.

#include <string_view>

#include "profile/store/errors/storage_error.h"

namespace bw {

// The entry itself is queried (a link is not followed, so a dangling link
// is present). Only "does not exist" (the entry or a folder on its path)
// gives false; every other failure is Io, never taken for absent.
StorageResult<bool> path_entry_exists(std::string_view path);

}  // namespace bw
