/*
 * Copies archive segments from a profile folder into a new backup folder. Capturing lists the
 * segments from the inventory with their file bindings; copying then takes each through a size
 * check, the copy, a read-back, a digest comparison and an exclusive open, and rechecks the
 * bindings of the whole set at the end. Bindings are compared before and after reading, so a file
 * found to be replaced gives an error instead of a result. One byte budget is shared by the whole
 * set, and a stop request is looked for before each piece.
 */
#include "profile/backup/archive_segment_copies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "core/util/streaming_sha256.h"
#include "platform/files/unique_fd.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/backup_file_stream.h"
#include "profile/backup/backup_folders.h"
#include "profile/backup/backup_stop.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/store/errors/fault_point.h"

namespace bw {
namespace {

constexpr std::size_t kPieceBytes = 65536;

}  // namespace

// Reports the segment as Changed, with its number carried in needed and the caller's reason in
// detail.
Err<StorageError> damaged_archive_segment(std::uint32_t number, std::uint8_t detail) {
  StorageError error{StorageErrorKind::Changed};
  error.detail = detail;
  error.needed = number;
  return Err{error};
}

// Returns a pointer into records, so the vector must outlive it; nullptr means the name is not a
// segment name or no record has its number.
const ArchiveSegmentRecord* archive_segment_record_of(const std::vector<ArchiveSegmentRecord>& records,
                                                      std::string_view name) {
  const auto number = parse_archive_segment_name(name);
  if (!number) return nullptr;
  for (const ArchiveSegmentRecord& record : records) {
    if (record.number == *number) return &record;
  }
  return nullptr;
}

// Opens by path and then compares the opened file with the binding, so the handle returned is
// matched to the bound file and not merely to its name.
StorageResult<BoundFile> open_bound_segment_file(const FileBinding& binding) {
  BW_TRY_AS(storage_error, auto file, open_file_shared_read(binding.resolved_path));
  if (!same_file_binding(file_binding_of(file), binding)) return storage_error(PlatformError::Changed);
  return file;
}

StorageStatus recheck_bound_segment_file(const FileBinding& binding) {
  BW_TRY_STATUS(open_bound_segment_file(binding));
  return Ok<StorageError>();
}

// An empty destination hashes the source without writing, and skips the flush and read-back.
// Otherwise the digest is taken over the bytes read from the source and the destination is hashed
// separately, so a bad write shows as a mismatch.
StorageResult<CopiedSegment> copy_archive_segment_file(const FileBinding& binding, const std::string& destination,
                                                       std::uint64_t limit, const CopyControl& control) {
  BW_TRY(auto source, open_bound_segment_file(binding));
  const bool hash_only = destination.empty();
  UniqueFd out;
  if (!hash_only) {
    int raw = -1;
    do {
      // O_EXCL and O_NOFOLLOW make an existing file or link at the destination a failure, so
      // nothing is overwritten; mode 0600 gives access to the owner only.
      raw = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return storage_write_failure(errno);
    out = UniqueFd(raw);
  }
  std::vector<std::uint8_t> piece(kPieceBytes);
  StreamingSha256 hash;
  std::uint64_t total = 0;
  for (;;) {
    if (auto stop = backup_stop(control)) return Err{*stop};
    ssize_t read = -1;
    do {
      // Reading at offset total, not at the handle's own position, lets a short or interrupted
      // read carry on from the right byte.
      read = ::pread(source.handle(), piece.data(), piece.size(), static_cast<off_t>(total));
    } while (read < 0 && errno == EINTR);
    if (read < 0) return storage_io();
    if (read == 0) break;
    const auto count = static_cast<std::size_t>(read);
    // total never exceeds limit, so the subtraction cannot wrap. With a limit of 100000, a first
    // full piece of 65536 leaves 34464; a second full piece is refused with a need of 131072 and
    // is not written.
    if (count > limit - total) return Err{backup_limit(backup_bound::kArchives, total + count, limit)};
    total += count;
    const std::span<const std::uint8_t> bytes(piece.data(), count);
    if (!hash_only) {
      BW_TRY_STATUS_AS(storage_write_failure, write_all(out.get(), bytes));
    }
    if (!hash.update(bytes)) return storage_io();
    if (!hash_only) fault_point("backup.segment_piece_copied");
  }
  auto digest = hash.finish_hex();
  if (!digest) return storage_io();
  // What was read is the file the binding names: the held one still under
  // its name, and the name still leading to it.
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(source));
  BW_TRY_STATUS(recheck_bound_segment_file(binding));
  if (hash_only) return CopiedSegment{total, std::move(*digest)};
  BW_TRY_STATUS_AS(storage_write_failure, flush_handle(out.get()));
  // A write error can surface as late as close, so its result counts as part of the copy.
  if (!out.close()) return storage_write_failure(errno);
  fault_point("backup.segment_flushed");
  BW_TRY(auto read_back, hash_backup_file_bounded(destination, limit, control));
  if (read_back.bytes != total || read_back.sha256 != *digest) return storage_changed();
  return CopiedSegment{total, std::move(*digest)};
}

StorageStatus check_archive_segment_size(const FileBinding& source, const ArchiveSegmentRecord* record) {
  // A segment without a record has no signed size to be held to, so it passes.
  if (record == nullptr) return Ok<StorageError>();
  BW_TRY(auto file, open_bound_segment_file(source));
  struct stat status {};
  if (::fstat(file.handle(), &status) != 0) return storage_io();
  if (static_cast<std::uint64_t>(status.st_size) != record->file_bytes) return damaged_archive_segment(record->number);
  return Ok<StorageError>();
}

StorageResult<SegmentCopyStart> begin_archive_segment_copy(const ArchiveSegmentSource& source,
                                                           const std::vector<ArchiveSegmentRecord>& records,
                                                           const BoundDirectory& folder, const CopyControl& control) {
  // A segment of another size than its record is refused before any byte
  // of it is copied.
  const ArchiveSegmentRecord* record = archive_segment_record_of(records, source.name);
  BW_TRY_STATUS(check_archive_segment_size(source.binding, record));
  BW_TRY(auto start, read_backup_clock(control_clock(control)));
  auto destination = join_child_name(folder.final_path(), source.name);
  if (!destination) return storage_changed();
  return SegmentCopyStart{record, start, std::move(*destination)};
}

StorageResult<std::vector<ArchiveSegmentSource>> capture_archive_segments(std::string_view profile_folder,
                                                                          const BackupInventory& inventory) {
  struct Found {
    std::uint32_t number;
    const InventoryEntry* entry;
  };
  std::vector<Found> found;
  for (const InventoryEntry& entry : inventory.entries) {
    // Only normal files directly in the profile folder count; a relative path with a slash lies
    // deeper.
    if (entry.relative.find('/') != std::string::npos || entry.disposition != InventoryDisposition::MetadataOnly ||
        (entry.metadata.attributes & kFileAttributeNormal) == 0) {
      continue;
    }
    if (auto number = parse_archive_segment_name(entry.relative)) found.push_back({*number, &entry});
  }
  // Segment number, not inventory order, fixes the order of copying and of the records.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.number < b.number; });
  std::vector<ArchiveSegmentSource> sources;
  for (const Found& segment : found) {
    auto path = join_child_name(profile_folder, segment.entry->relative);
    if (!path) return storage_changed();
    BW_TRY_AS(storage_error, auto file, open_file_shared_read(*path));
    const FileBinding& recorded = segment.entry->metadata.binding;
    // The file opened now must be the one the inventory saw, by volume and index; the fresh
    // binding is what the later steps hold it to.
    if (file.volume_serial() != recorded.volume_serial || file.file_index() != recorded.file_index) {
      return storage_changed();
    }
    sources.push_back({segment.entry->relative, file_binding_of(file), segment.entry->metadata.bytes});
  }
  return sources;
}

StorageResult<ArchiveSegmentCopies> copy_archive_segments(std::vector<ArchiveSegmentSource> sources,
                                                          std::string_view archives_folder,
                                                          std::uint64_t per_file_limit, std::uint64_t total_limit,
                                                          const CopyControl& control,
                                                          const std::vector<ArchiveSegmentRecord>& records) {
  ArchiveSegmentCopies copies;
  // With no segments no folder is created, and copies.folder stays empty.
  if (sources.empty()) return copies;
  if (auto stop = backup_stop(control)) return Err{*stop};
  const std::string folder_path(archives_folder);
  BW_TRY_STATUS_AS(backup_folder_failure, create_new_backup_folder(folder_path));
  BW_TRY_AS(storage_error, auto folder, bind_directory_path(folder_path));
  if (!paths_equal_by_components(folder.final_path(), folder_path)) return storage_changed();
  copies.folder.emplace(std::move(folder));
  for (const ArchiveSegmentSource& source : sources) {
    BW_TRY(auto begun, begin_archive_segment_copy(source, records, *copies.folder, control));
    const ArchiveSegmentRecord* record = begun.record;
    const std::string* destination = &begun.destination;
    // Each earlier copy fitted in the budget then left, so this cannot wrap. With a total of 100,
    // 70 used and a per-file limit of 50, left is 30 and so is limit.
    const std::uint64_t left = total_limit - copies.bytes;
    const std::uint64_t limit = std::min(per_file_limit, left);
    auto copied = copy_archive_segment_file(source.binding, *destination, limit, control);
    if (!copied) {
      // needed counts this file alone: with 70 already copied, a need of 35 becomes 105 against
      // the total of 100. The error stays as it is when the per-file limit was the tighter one or
      // the sum would overflow.
      StorageError error = copied.error();
      // Past the budget that is left, the need is counted from the backup's
      // whole archive total.
      if (error.kind == StorageErrorKind::Limit && limit == left && error.needed <= UINT64_MAX - copies.bytes) {
        error = backup_limit(backup_bound::kArchives, copies.bytes + error.needed, total_limit);
      }
      return Err{error};
    }
    // What was read is what the record signed, or no backup carries it.
    if (record != nullptr && copied->sha256 != record->segment_digest) return damaged_archive_segment(record->number);
    BW_TRY_AS(storage_error, auto artifact, open_file_exclusive_read(*destination));
    BW_TRY(auto end, read_backup_clock(control_clock(control)));
    copies.bytes += copied->bytes;
    copies.records.push_back({source.binding,
                              file_binding_of(artifact),
                              source.name,
                              copied->bytes,
                              std::move(copied->sha256),
                              record != nullptr,
                              {begun.start_unix_ms, end}});
  }
  // Earlier segments could have changed while later ones were copied, so all are checked again
  // together.
  BW_TRY_STATUS(recheck_archive_segment_copies(copies));
  return copies;
}

StorageStatus recheck_archive_segment_copies(ArchiveSegmentCopies& copies) {
  if (copies.folder) {
    BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(*copies.folder));
  }
  for (const ArchiveSegmentCopyRecord& record : copies.records) {
    BW_TRY_STATUS(recheck_bound_segment_file(record.source));
    BW_TRY_STATUS(recheck_bound_segment_file(record.artifact));
  }
  return Ok<StorageError>();
}

}  // namespace bw
