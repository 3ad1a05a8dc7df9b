#pragma once
// How every file of a cutover attempt is written and how its readers fail.
// The intent, the selector completion and the commit's completion are
// compact JSON of at most 65,536 bytes, created as new durable files in the
// attempt's backup folder, reopened for exclusive reading and read back
// before their digest is used. A file is never overwritten.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/compact_writer.h"
#include "profile/store/files/bound_file_reads.h"

namespace bw {

inline constexpr std::size_t kCutoverFileLimit = 65536;

// Which bound a Limit names, in StorageError::detail.
inline constexpr std::uint8_t kLimitCutoverFile = 1;

inline constexpr std::string_view kSelectorCompletionFileName = "selector-complete.json";
inline constexpr std::string_view kSqlCompletionFileName = "cutover-complete.json";

// The name of an attempt's permitted backup folder under the owner's backup
// folder: "brackenway-recovery-" and the attempt; nothing for an attempt
// that is not 32 lowercase hexadecimal characters.
std::optional<std::string> cutover_backup_folder_name(std::string_view attempt);

// The error of every cutover file that does not read or check: a stored
// value that disagrees with its record.
inline Err<StorageError> cutover_mismatch() { return storage_error(PlatformError::Mismatch); }

// The finished writer's text: Limit when it is over kCutoverFileLimit (also
// when the writer failed past the bound), Encoding for any other failure.
StorageResult<std::string> take_cutover_text(CompactWriter& writer);

// Creates `path` new and durably (an existing entry or a failed step: Profile
// Io), reopens it for exclusive reading (Platform), reads it back within the
// limit (its own errors) and requires exactly `text` (Changed). The result
// holds the file open with the digest of `text`. A file created before a
// later failure stays.
StorageResult<DigestedFile> write_cutover_file(std::string_view path, std::string_view text);

// A written cutover file still is what its digest says: recheck (Platform),
// the content read again within the limit (its own errors), the same digest
// (Changed otherwise).
StorageStatus verify_cutover_file_digest(DigestedFile& file);

}  // namespace bw
