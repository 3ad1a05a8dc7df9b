#pragma once
// New folders of a backup: created once, never reused, made durable.

#include <string_view>

#include "profile/profile_error.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

// mkdir with mode 0700 (an existing entry is refused), then the parent is
// flushed so that the new entry is durable. A volume without room, at the
// mkdir or at the flush, is DiskFull, any other failure Io; a folder made
// before a failed flush is removed again.
ProfileStatus create_new_backup_folder(std::string_view path);

// Its failure as a backup step reports it: DiskFull kept, else Io.
inline Err<StorageError> backup_folder_failure(ProfileError error) {
  if (error.kind == ProfileErrorKind::DiskFull) return storage_error(error);
  return storage_error(StorageErrorKind::Io);
}

}  // namespace bw
