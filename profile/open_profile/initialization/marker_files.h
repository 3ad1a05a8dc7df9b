#pragma once
// The files that hold the initialization and selection records: each
// record's compact JSON written once as a new file, read back before its
// digest is used, and read again through the held handle only while it
// still has that digest.

#include <optional>
#include <string>
#include <string_view>

#include "core/util/secret_bytes.h"
#include "profile/store/files/bound_file_reads.h"

namespace bw {

// `text` created new at `path`, flushed and read back, with its SHA-256
// (the platform's kind on failure). No text, a record that did not
// serialise: RecoveryRequired, and nothing is written.
StorageResult<DigestedFile> write_marker_file(std::string_view path, const std::optional<std::string>& text);

// The content read again through the handle, up to the marker read limit;
// RecoveryRequired unless it still has the recorded digest. The buffer is
// wiped when released.
StorageResult<SecretBytes> read_marker_file(DigestedFile& file);

}  // namespace bw
