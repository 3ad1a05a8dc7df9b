#pragma once
// Bounded streaming of backup files in 64 KiB chunks under a stop control:
// the hash of a written copy and the copy of a held file.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/sha.h"
#include "platform/files/bound_file.h"
#include "profile/backup/copy_control.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

struct BackupFileDigest {
  std::uint64_t bytes = 0;
  std::string sha256;  // 64 lowercase hexadecimal characters
  friend bool operator==(const BackupFileDigest&, const BackupFileDigest&) = default;
};

// Opens the file by path for reading (Io), then chunk by chunk: deadline,
// read (Io), more than `limit` bytes in all: Changed, cancel. Opening by path
// is safe only for files no connection of this process holds open.
StorageResult<BackupFileDigest> hash_backup_file_bounded(std::string_view path, std::uint64_t limit,
                                                         const CopyControl& control);

// Rechecks the source (Platform), reads it through the held descriptor,
// creates the destination new (Io when it exists),
// copies chunk by chunk (cancel, deadline, Limit 1 past `limit`), flushes
// the destination and rechecks the source again. Gives the bytes copied.
StorageResult<std::uint64_t> copy_held_file_bounded(BoundFile& source, std::string_view destination,
                                                    std::uint64_t limit, const CopyControl& control);

}  // namespace bw
