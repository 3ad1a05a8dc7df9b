/*
 * Renames a bound file within its folder, then opens that folder by its path with a descriptor
 * that can be flushed and flushes it.
 */
#include "profile/open_profile/initialization/durable_rename.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files/unique_fd.h"
#include "platform/paths/errno_kind.h"

namespace bw {

StorageStatus rename_durably(BoundFile& file, BoundDirectory& folder, std::string_view name) {
  BW_TRY_STATUS_AS(storage_error, rename_bound_file(file, folder, name));
  // The held components are O_PATH descriptors, which cannot be flushed.
  UniqueFd directory(::open(folder.final_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // From here the rename has already happened, so an error no longer means that the file still has
  // its old name.
  if (directory.get() < 0) return storage_error(PlatformError::Io);
  if (::fsync(directory.get()) != 0) return storage_error(platform_error_from_errno(errno));
  return Ok<StorageError>();
}

}  // namespace bw
