#pragma once
// The inventory of a directory tree that a backup records before and after
// it copies anything: metadata only, never content or a digest of content.
// Its JSON is measured exactly by the writer that writes it.
//
// Linux mapping of the recorded metadata (the record keeps the Windows
// forms): `attributes` carries 0x10 for a directory, 0x80 for a regular file
// and 0x400 for a symbolic link; `reparse_tag` is present only for a
// symbolic link (0xA000000C), which is recorded and never followed; the two
// times are statx's birth time (the change time where the file system keeps
// no birth time) and modification time, as 100-nanosecond intervals since
// 1601-01-01 UTC. The platform's stat_child_no_follow does the mapping.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/clock.h"
#include "core/util/result.h"
#include "platform/files/file_binding.h"
#include "platform/platform_error.h"
#include "profile/side_records/bounded_json_size.h"

namespace bw {

// A platform kind (below 15) passes through unchanged; the scan's own kinds
// follow it.
struct InventoryError {
  std::uint8_t code = 15;
  friend bool operator==(const InventoryError&, const InventoryError&) = default;
};
namespace inventory_error {
inline constexpr std::uint8_t kIo = 15;
inline constexpr std::uint8_t kInvalidName = 16;
inline constexpr std::uint8_t kInvalidLimit = 17;
inline constexpr std::uint8_t kInvalidExclusion = 18;
inline constexpr std::uint8_t kTooManyEntries = 19;
inline constexpr std::uint8_t kTooDeep = 20;
inline constexpr std::uint8_t kTooLarge = 21;
inline constexpr std::uint8_t kCancelled = 22;
inline constexpr std::uint8_t kTimedOut = 23;
inline constexpr std::uint8_t kRootChanged = 24;
}  // namespace inventory_error
inline InventoryError inventory_error_of(PlatformError error) {
  return InventoryError{static_cast<std::uint8_t>(error)};
}

template <class T>
using InventoryResult = Result<T, InventoryError>;

struct InventoryLimit {
  std::uint64_t entries = 10000;
  std::uint64_t depth = 32;
  std::uint64_t serialized_bytes = 8388608;
  std::chrono::seconds duration_seconds{180};
  std::uint32_t duration_nanoseconds = 0;  // below 1,000,000,000

  friend bool operator==(const InventoryLimit&, const InventoryLimit&) = default;
};

// Every member in range: entries 1-10000, depth 1-32, serialized_bytes
// 1-8388608, duration above zero and at most exactly 180 s.
bool inventory_limit_valid(const InventoryLimit& limit);
// Whole milliseconds, truncated.
std::uint64_t inventory_duration_ms(const InventoryLimit& limit);
std::chrono::nanoseconds inventory_duration(const InventoryLimit& limit);

struct FileMetadataRecord {
  FileBinding binding;
  std::uint32_t attributes = 0;
  std::uint64_t bytes = 0;
  std::uint64_t created_filetime = 0;
  std::uint64_t modified_filetime = 0;
  std::optional<std::uint32_t> reparse_tag;

  friend bool operator==(const FileMetadataRecord& a, const FileMetadataRecord& b) {
    return a.binding.volume_serial == b.binding.volume_serial && a.binding.file_index == b.binding.file_index &&
           a.binding.resolved_path == b.binding.resolved_path && a.attributes == b.attributes &&
           a.bytes == b.bytes && a.created_filetime == b.created_filetime &&
           a.modified_filetime == b.modified_filetime && a.reparse_tag == b.reparse_tag;
  }
};

enum class InventoryDisposition : std::uint8_t { MetadataOnly, ArchiveReferenceOnly, ReparseNotFollowed };
// "metadata_only", "archive_reference_only", "reparse_not_followed".
std::string_view inventory_disposition_text(InventoryDisposition disposition) noexcept;

struct InventoryEntry {
  std::string relative;
  FileMetadataRecord metadata;
  InventoryDisposition disposition = InventoryDisposition::MetadataOnly;
  std::uint64_t observed_unix_ms = 0;
};

struct BackupInventory {
  std::uint32_t schema = 1;
  FileBinding root;
  std::uint64_t start_unix_ms = 0;
  std::uint64_t end_unix_ms = 0;
  bool atomic_namespace = false;
  bool content_copied = false;
  InventoryLimit bounds;
  std::vector<std::string> excluded_archive_roots;
  std::vector<InventoryEntry> entries;
};

// Writers into a bounded writer; they stop at its first failure.
void write_file_binding_json(BoundedJsonWriter& out, const FileBinding& binding);
void write_file_metadata_json(BoundedJsonWriter& out, const FileMetadataRecord& record);
void write_inventory_limit_json(BoundedJsonWriter& out, const InventoryLimit& limit);
void write_inventory_json(BoundedJsonWriter& out, const BackupInventory& inventory);

// Exact byte counts of the compact JSON of a whole inventory, of the array of
// excluded roots alone and of one entry. TooLarge as soon as the count would
// pass `limit` (at once for 0); InvalidName for a text that is not UTF-8.
InventoryResult<std::uint64_t> measure_inventory_bytes(const BackupInventory& inventory, std::uint64_t limit);
InventoryResult<std::uint64_t> measure_excluded_roots_bytes(const std::vector<std::string>& roots,
                                                            std::uint64_t limit);
InventoryResult<std::uint64_t> measure_inventory_entry_bytes(const InventoryEntry& entry, std::uint64_t limit);

// Wall-clock milliseconds since the epoch; Io before 1970 or beyond 64 bits.
InventoryResult<std::uint64_t> inventory_clock_ms(const Clock& clock);

}  // namespace bw
