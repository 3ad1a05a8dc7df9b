#pragma once
// Reads of bound files with a size limit, and files bound together with the
// digest of their content. Every read goes through the descriptor already
// held: a file of this process is never opened and closed again beside it,
// since on Linux that close would drop the POSIX locks SQLite holds on it.
// Buffers that held file content are wiped when released.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/util/secret_bytes.h"
#include "platform/files/bound_file.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

inline constexpr std::size_t kDigestedFileLimit = 32768;

struct DigestedFile {
  BoundFile file;
  std::string sha256;  // of the content when it was bound
};

// Recheck (Platform), size larger than `limit` (Invalid, nothing read), the
// whole file in steps of up to 8192 bytes (a read failure: Io; more than
// `limit`: Invalid), recheck again (Platform).
StorageResult<SecretBytes> read_file_up_to_limit(BoundFile& file, std::size_t limit);

// Opens the file for exclusive reading without following a link and records
// the digest of its content (at most 32768 bytes): failures are Platform.
StorageResult<DigestedFile> read_file_binding(std::string_view path);

// Reads the file again through its handle (Platform on failure); another
// digest is Profile RecoveryRequired.
StorageStatus verify_file_binding_digest(DigestedFile& file);

}  // namespace bw
