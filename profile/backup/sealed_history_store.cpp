#include "profile/backup/sealed_history_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/files/owner_only.h"
#include "platform/files/unique_fd.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/backup_file_stream.h"
#include "profile/backup/backup_folders.h"
#include "profile/backup/backup_stop.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/store/errors/fault_point.h"

namespace bw {
namespace {

// What earlier trees kept beside the copies: a note of those a backup had
// found whole, which let the next backup take them unread. Whoever could
// change a copy could write a fresh note too, so no backup trusts one, and
// the store lets it go (an earlier tree that finds none reads every copy).
constexpr const char* kEarlierNoteNames[] = {"sealed-history-checks.txt", "sealed-history-checks.txt.partial"};

void let_earlier_notes_go(const BoundDirectory& store) {
  for (const char* name : kEarlierNoteNames) {
    struct stat status {};
    if (::fstatat(store.handle(), name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
      (void)::unlinkat(store.handle(), name, 0);
    }
  }
}

// The store folder bound, taken only as a real folder (never through a
// link) that is this user's alone: another account that could write there
// could put copies a backup would then name. Absent: none.
StorageResult<std::optional<BoundDirectory>> open_store(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::optional<BoundDirectory>{};
    return storage_io();
  }
  if (S_ISLNK(status.st_mode)) {
    StorageError error{StorageErrorKind::Changed};
    error.detail = archive_refusal::kLinkedSealedHistoryFolder;
    if (auto name = last_path_name(path)) error.needed = sealed_history_folder_code(*name);
    return Err{error};
  }
  if (!S_ISDIR(status.st_mode)) return storage_changed();
  BW_TRY_AS(storage_error, auto store, bind_directory_path(path));
  if (!paths_equal_by_components(store.final_path(), path)) return storage_changed();
  if (::fstat(store.handle(), &status) != 0) return storage_io();
  if (!owner_only(status)) {
    StorageError error{StorageErrorKind::Changed};
    error.detail = archive_refusal::kSharedSealedHistoryFolder;
    return Err{error};
  }
  return std::optional<BoundDirectory>{std::move(store)};
}

// The store folder, made the first time, and bound.
StorageResult<BoundDirectory> bind_store(const BoundDirectory& parent, const std::string& name) {
  if (!is_sealed_history_directory_name(name)) return storage_error(StorageErrorKind::InvalidRequest);
  auto path = join_child_name(parent.final_path(), name);
  if (!path) return storage_changed();
  BW_TRY(auto store, open_store(*path));
  if (store) return std::move(*store);
  BW_TRY_STATUS_AS(backup_folder_failure, create_new_backup_folder(*path));
  BW_TRY(store, open_store(*path));
  if (!store) return storage_changed();
  return std::move(*store);
}

// The store's copies of the segments `gone` names (a plain file under a
// segment's name), deleted and the folder flushed.
StorageResult<StoredCopiesRemoval> delete_stored_copies(const BoundDirectory& store,
                                                         const std::function<bool(std::uint32_t)>& gone) {
  BW_TRY_AS(storage_error, auto folder, open_directory_no_follow(store.final_path()));
  BW_TRY_AS(storage_error, auto names, list_directory_entries(folder));
  StoredCopiesRemoval removal;
  for (const std::string& name : names) {
    const auto number = parse_archive_segment_name(name);
    if (!number || !gone(*number)) continue;
    struct stat status {};
    if (::fstatat(store.handle(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return storage_io();
    }
    if (!S_ISREG(status.st_mode)) continue;
    if (::unlinkat(store.handle(), name.c_str(), 0) != 0) {
      if (errno == ENOENT) continue;
      return storage_io();
    }
    ++removal.copies;
    removal.bytes += static_cast<std::uint64_t>(status.st_size);
  }
  if (removal.copies != 0) {
    // The bound handle holds the folder without opening it for reading.
    UniqueFd flushed(::openat(store.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!flushed) return storage_io();
    if (::fsync(flushed.get()) != 0) return storage_write_failure(errno);
  }
  return removal;
}

// The bytes of the segment files the store holds now. Anything else in it
// (a temporary left by a stopped write, a folder under a segment's name,
// refused by name when its segment comes) is not counted.
StorageResult<std::uint64_t> stored_bytes(const BoundDirectory& store) {
  BW_TRY_AS(storage_error, auto folder, open_directory_no_follow(store.final_path()));
  BW_TRY_AS(storage_error, auto names, list_directory_entries(folder));
  std::uint64_t total = 0;
  for (const std::string& name : names) {
    if (!parse_archive_segment_name(name)) continue;
    BW_TRY_AS(storage_error, auto entry, stat_child_no_follow(folder, name));
    if (!S_ISREG(entry.mode)) continue;
    if (entry.size > UINT64_MAX - total) return storage_changed();
    total += entry.size;
  }
  return total;
}

// What the store's copy must hold: the signed record's size and digest, or
// for a segment without a record what the source holds now.
StorageResult<CopiedSegment> expected_content(const ArchiveSegmentSource& source, const ArchiveSegmentRecord* record,
                                              std::uint64_t limit, const CopyControl& control) {
  if (record != nullptr) return CopiedSegment{record->file_bytes, record->segment_digest};
  return copy_archive_segment_file(source.binding, {}, limit, control);
}

struct StoredCopy {
  CopiedSegment content;
  FileBinding file;  // under the segment's name; let go once bound
};

// A segment not yet in the store: its temporary name first, then the
// segment's own name by a rename that replaces nothing.
StorageResult<StoredCopy> write_stored_copy(const ArchiveSegmentSource& source, const ArchiveSegmentRecord* record,
                                            const BoundDirectory& store, std::uint32_t number,
                                            const std::string& destination, std::uint64_t limit,
                                            const CopyControl& control) {
  auto temporary = join_child_name(store.final_path(), archive_segment_temporary_name(number));
  if (!temporary) return storage_changed();
  // Only a stopped write of this store leaves one: it was never a segment.
  if (::unlink(temporary->c_str()) != 0 && errno != ENOENT) return storage_io();
  auto copied = copy_archive_segment_file(source.binding, *temporary, limit, control);
  if (!copied) {
    ::unlink(temporary->c_str());
    return Err{copied.error()};
  }
  if (record != nullptr && copied->sha256 != record->segment_digest) {
    ::unlink(temporary->c_str());
    return damaged_archive_segment(number);
  }
  BW_TRY_AS(storage_error, auto written, open_file_shared_read(*temporary));
  BW_TRY_STATUS_AS(storage_error, rename_by_handle(written.handle(), destination));
  fault_point("backup.segment_stored");
  BW_TRY_AS(storage_error, auto artifact, open_file_exclusive_read(destination));
  if (artifact.file_index() != written.file_index() || artifact.volume_serial() != written.volume_serial()) {
    return storage_changed();
  }
  return StoredCopy{std::move(*copied), file_binding_of(artifact)};
}

// A copy an earlier backup wrote, bound first and then read whole through
// that binding, every time: taken only when it is what was sealed (its
// signed record, signed with the owner's installation key).
StorageResult<StoredCopy> take_stored_copy(const ArchiveSegmentSource& source, const ArchiveSegmentRecord* record,
                                           std::uint32_t number, const std::string& destination, std::uint64_t limit,
                                           const CopyControl& control) {
  BW_TRY(auto expected, expected_content(source, record, limit, control));
  FileBinding bound;
  {
    auto artifact = open_file_exclusive_read(destination);
    if (!artifact) return damaged_archive_segment(number, archive_refusal::kDamagedStoredSegment);
    bound = file_binding_of(*artifact);
  }
  auto found = copy_archive_segment_file(bound, {}, limit, control);
  if (!found && found.error().kind == StorageErrorKind::Limit) {
    return damaged_archive_segment(number, archive_refusal::kDamagedStoredSegment);
  }
  if (!found) return Err{found.error()};
  if (found->bytes != expected.bytes || found->sha256 != expected.sha256) {
    return damaged_archive_segment(number, archive_refusal::kDamagedStoredSegment);
  }
  return StoredCopy{std::move(expected), bound};
}

}  // namespace

std::uint64_t sealed_history_folder_code(std::string_view name) {
  if (!is_sealed_history_directory_name(name)) return 0;
  const std::string_view digits = name.substr(kSealedHistoryDirectoryPrefix.size());
  std::uint64_t code = 0;
  (void)std::from_chars(digits.data(), digits.data() + digits.size(), code, 16);
  return code;
}

std::string sealed_history_folder_name(std::uint64_t code) {
  std::array<char, 17> digits{};
  (void)std::snprintf(digits.data(), digits.size(), "%016llx", static_cast<unsigned long long>(code));
  return std::string(kSealedHistoryDirectoryPrefix) + digits.data();
}

StorageResult<ArchiveSegmentCopies> store_archive_segments(std::vector<ArchiveSegmentSource> sources,
                                                           const BoundDirectory& backup_parent,
                                                           const std::string& store_name,
                                                           const SealedHistoryBounds& bounds,
                                                           const CopyControl& control,
                                                           const std::vector<ArchiveSegmentRecord>& records) {
  ArchiveSegmentCopies copies;
  copies.store_name = store_name;
  if (sources.empty()) return copies;
  if (auto stop = backup_stop(control)) return Err{*stop};
  BW_TRY(auto store, bind_store(backup_parent, store_name));
  copies.folder.emplace(std::move(store));
  // Copies of segments the owner removed from the profile (older than every
  // kept record, and no source here) go, as the removal said they would:
  // the removal's own deletion may not have reached them.
  if (!records.empty()) {
    std::set<std::uint32_t> sourced;
    for (const ArchiveSegmentSource& source : sources) {
      if (auto number = parse_archive_segment_name(source.name)) sourced.insert(*number);
    }
    const std::uint32_t oldest_kept = records.front().number;
    const auto no_longer_kept = [&](std::uint32_t n) { return n < oldest_kept && !sourced.contains(n); };
    BW_TRY_STATUS(delete_stored_copies(*copies.folder, no_longer_kept));
  }
  let_earlier_notes_go(*copies.folder);
  BW_TRY(auto held, stored_bytes(*copies.folder));
  std::uint64_t in_store = held;
  for (const ArchiveSegmentSource& source : sources) {
    const auto number = parse_archive_segment_name(source.name);
    if (!number) return storage_changed();
    BW_TRY(auto begun, begin_archive_segment_copy(source, records, *copies.folder, control));
    const ArchiveSegmentRecord* record = begun.record;
    const std::string* destination = &begun.destination;

    StorageResult<StoredCopy> stored = storage_error(StorageErrorKind::Io);
    struct stat status {};
    if (::lstat(destination->c_str(), &status) == 0) {
      if (!S_ISREG(status.st_mode)) return damaged_archive_segment(*number, archive_refusal::kDamagedStoredSegment);
      stored = take_stored_copy(source, record, *number, *destination, bounds.file_bytes, control);
      if (!stored) return Err{stored.error()};
    } else {
      if (errno != ENOENT) return storage_io();
      const std::uint64_t left = bounds.total_bytes > in_store ? bounds.total_bytes - in_store : 0;
      const std::uint64_t limit = std::min(bounds.file_bytes, left);
      stored = write_stored_copy(source, record, *copies.folder, *number, *destination, limit, control);
      if (!stored) {
        StorageError error = stored.error();
        if (error.kind == StorageErrorKind::Limit) {
          // Counted from the whole store when the store's room ran out first.
          const bool store_full = limit == left;
          const std::uint64_t needed =
              store_full && error.needed <= UINT64_MAX - in_store ? in_store + error.needed : error.needed;
          error = backup_limit(backup_bound::kSealedHistory, needed, store_full ? bounds.total_bytes : limit);
        }
        return Err{error};
      }
      in_store += stored->content.bytes;
      copies.bytes += stored->content.bytes;
    }
    BW_TRY(auto end, read_backup_clock(control_clock(control)));
    copies.records.push_back({source.binding,
                              std::move(stored->file),
                              source.name,
                              stored->content.bytes,
                              std::move(stored->content.sha256),
                              record != nullptr,
                              {begun.start_unix_ms, end}});
  }
  BW_TRY_STATUS(recheck_archive_segment_copies(copies));
  return copies;
}

StorageResult<StoredCopiesRemoval> remove_stored_segment_copies(std::string_view backups_folder,
                                                                const std::string& store_name,
                                                                std::uint32_t through) {
  if (!is_sealed_history_directory_name(store_name)) return storage_error(StorageErrorKind::InvalidRequest);
  auto path = join_child_name(backups_folder, store_name);
  if (!path) return storage_error(StorageErrorKind::InvalidRequest);
  BW_TRY(auto store, open_store(*path));
  if (!store) return StoredCopiesRemoval{};
  return delete_stored_copies(*store, [&](std::uint32_t n) { return n <= through; });
}

}  // namespace bw
