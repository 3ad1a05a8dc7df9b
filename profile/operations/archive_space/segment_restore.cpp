#include "profile/operations/archive_space/segment_restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <vector>

#include "core/util/sha.h"
#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"
#include "platform/files/rename_no_replace.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/backup_manifest.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/mutation/profile_mutation.h"
#include "profile/operations/pricing/phase_signing_key.h"
#include "profile/price_journal/archive/archive_open_check.h"
#include "profile/price_journal/archive/archive_open_state.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/archive/segment_file.h"
#include "profile/price_journal/archive/segment_leftovers.h"
#include "profile/store/errors/fault_point.h"
#include "profile/store/files/durable_files.h"

namespace bw {
namespace {

// Whether the owner's removal of old history took segment `number`.
StorageResult<bool> removed_segment(ProfileHandle& handle, std::uint32_t number) {
  BW_TRY(auto snapshot, handle.read_profile_snapshot());
  const IdentityBinding identity = snapshot.snapshot.document.identity;
  return handle.run_admitted_body<bool>(
      BodyFailureRule::Read,
      [&](CustomerDatabase& database, const ProfileAdmission&, const ProfileLoadChecks&) -> ProfileResult<bool> {
        BW_TRY(auto state, read_archive_segment_state(database.connection(), identity));
        return number <= state.removed_through;
      });
}

std::optional<SegmentFault> fault_of(ProfileHandle& handle, std::uint32_t number) {
  for (const SegmentFault& fault : handle.archive().report().faults) {
    if (fault.record.number == number) return fault;
  }
  return std::nullopt;
}

// The owner's file, read whole once it is known to be a plain file of the
// record's size.
struct SourceFile {
  std::optional<SegmentRestoreRefusal> refused;
  std::string path;
  std::vector<std::uint8_t> bytes;
};

// None when the file is not `size` bytes long as it is read.
ProfileResult<std::optional<std::vector<std::uint8_t>>> read_exactly(int fd, std::uint64_t size) {
  using Read = std::optional<std::vector<std::uint8_t>>;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t done = 0;
  for (;;) {
    // One byte of room past the size, so a file that grew is seen.
    std::uint8_t extra = 0;
    const bool at_end = done == bytes.size();
    const auto got = at_end ? ::read(fd, &extra, 1) : ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return profile_io();
    if (got == 0) break;
    if (at_end) return Read{};
    done += static_cast<std::size_t>(got);
  }
  if (done != bytes.size()) return Read{};
  return Read{std::move(bytes)};
}

// Where the segment's file is: directly in `folder`, else in its archives
// folder. A link or anything but a plain file is refused, never followed.
ProfileResult<SourceFile> read_source(std::string_view folder, const std::string& name,
                                      const ArchiveSegmentRecord& record) {
  SourceFile source;
  auto top = open_directory_no_follow(folder);
  if (!top) {
    source.refused = SegmentRestoreRefusal::NoFolder;
    return source;
  }
  std::optional<DirectoryHandle> holder;
  auto entry = stat_child_no_follow(*top, name);
  if (entry) {
    holder = std::move(*top);
  } else if (entry.error() == PlatformError::NotFound) {
    auto archives = open_child_directory(*top, kArchiveDirectory);
    if (archives) {
      entry = stat_child_no_follow(*archives, name);
      if (entry) holder = std::move(*archives);
    }
  }
  if (!holder) {
    source.refused = SegmentRestoreRefusal::NoFile;
    return source;
  }
  auto path = join_child_name(holder->final_path, name);
  if (!path) return profile_io();
  source.path = *path;
  if (entry->reparse_tag || !S_ISREG(entry->mode)) {
    source.refused = SegmentRestoreRefusal::NotAFile;
    return source;
  }
  auto file = open_file_shared_read(*path);
  if (!file) {
    source.refused = file.error() == PlatformError::NotFound ? SegmentRestoreRefusal::NoFile
                                                             : SegmentRestoreRefusal::NotAFile;
    return source;
  }
  // The file opened must be the entry the held folder showed.
  if (file->file_index() != entry->file_index || file->volume_serial() != entry->volume_serial) {
    source.refused = SegmentRestoreRefusal::NotAFile;
    return source;
  }
  struct stat status {};
  if (::fstat(file->handle(), &status) != 0) return profile_io();
  if (static_cast<std::uint64_t>(status.st_size) != record.file_bytes) {
    source.refused = SegmentRestoreRefusal::Mismatch;
    return source;
  }
  BW_TRY(auto bytes, read_exactly(file->handle(), record.file_bytes));
  if (!bytes || sha256_hex(std::string_view(reinterpret_cast<const char*>((bytes)->data()), (bytes)->size())) !=
                     record.segment_digest) {
    source.refused = SegmentRestoreRefusal::Mismatch;
    return source;
  }
  source.bytes = std::move(*bytes);
  return source;
}

// Whether anything is under `name` in the profile folder (not followed).
ProfileResult<bool> present(const BoundDirectory& folder, const std::string& name) {
  struct stat status {};
  if (::fstatat(folder.handle(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  return profile_io();
}

// The damaged file under the segment's name, if any, set aside.
ProfileResult<std::optional<std::string>> set_aside_damaged(const BoundDirectory& folder, const std::string& name) {
  BW_TRY(auto there, present(folder, name));
  if (!there) return std::optional<std::string>{};
  BW_TRY(auto moved, set_aside_file(folder, name));
  return std::optional<std::string>{std::move(moved)};
}

// The checked bytes into place: written under the temporary name and
// flushed, read back against the record, the damaged file set aside, then
// renamed in and the folder flushed. A crash before the rename leaves a
// temporary file the next open deletes and the segment still faulted; the
// damaged file is kept under its set-aside name.
ProfileResult<std::optional<std::string>> place_segment(const BoundDirectory& folder,
                                                        const ArchiveSegmentRecord& record,
                                                        std::span<const std::uint8_t> bytes) {
  const std::string name = archive_segment_name(record.number);
  const std::string temporary = archive_segment_temporary_name(record.number);
  BW_TRY(auto stale, present(folder, temporary));
  if (stale && ::unlinkat(folder.handle(), temporary.c_str(), 0) != 0) return profile_io();
  auto temporary_path = join_child_name(folder.final_path(), temporary);
  if (!temporary_path) return profile_io();
  if (auto written = write_new_file_durably(*temporary_path, bytes); !written) {
    (void)::unlinkat(folder.handle(), temporary.c_str(), 0);
    return Err{written.error()};
  }
  fault_point("journal_archive.restore_copied");
  auto copied = digest_archive_file_named(folder, temporary);
  if (!copied || copied->digest != record.segment_digest || copied->bytes != record.file_bytes) {
    (void)::unlinkat(folder.handle(), temporary.c_str(), 0);
    return profile_io();
  }
  BW_TRY(auto damaged, set_aside_damaged(folder, name));
  fault_point("journal_archive.restore_set_aside");
  if (const int failed = rename_no_replace(folder.handle(), temporary.c_str(), folder.handle(), name.c_str());
      failed != 0) {
    return failed == EEXIST ? profile_conflict() : profile_io();
  }
  fault_point("journal_archive.restore_renamed");
  BW_TRY_STATUS(flush_folder(folder.final_path()));
  return damaged;
}

}  // namespace

StorageResult<SegmentRestoreResult> restore_archive_segment(ProfileHandle& handle, std::uint32_t number,
                                                            std::string_view folder) {
  SegmentRestoreResult result;
  result.segment_file = archive_segment_name(number);
  // A removed segment is never put back, whatever an earlier report said.
  BW_TRY(auto removed, removed_segment(handle, number));
  if (removed) {
    result.refused = SegmentRestoreRefusal::Removed;
    return result;
  }
  auto fault = fault_of(handle, number);
  if (!fault) {
    result.refused = SegmentRestoreRefusal::NotFaulted;
    return result;
  }
  // Everything about the owner's file is settled before the profile folder
  // is touched.
  BW_TRY_AS(storage_error, auto source, read_source(folder, result.segment_file, fault->record));
  result.source_path = source.path;
  if (source.refused) {
    result.refused = source.refused;
    return result;
  }
  handle.archive().segment_cache().reset();
  const auto place_copy = [&](CustomerDatabase& database, const ProfileAdmission&,
                              const ProfileLoadChecks&) -> ProfileResult<std::optional<std::string>> {
    return place_segment(database.directory(), fault->record, source.bytes);
  };
  BW_TRY(auto placed, handle.run_admitted_body<std::optional<std::string>>(BodyFailureRule::Keep, place_copy));
  result.damaged_set_aside_as = std::move(placed);
  BW_TRY_STATUS(recheck_archive_segments(handle));
  return result;
}

StorageResult<SegmentGiveUpResult> set_aside_archive_segment(ProfileHandle& handle,
                                                             std::uint64_t expected_generation,
                                                             std::uint32_t number) {
  BW_TRY(auto snapshot, handle.read_profile_snapshot());
  if (snapshot.snapshot.generation != expected_generation) return storage_error(ProfileError{ProfileErrorKind::Conflict});
  auto fault = fault_of(handle, number);
  if (!fault) return storage_error(ProfileError{ProfileErrorKind::Conflict});
  const IdentityBinding identity = snapshot.snapshot.document.identity;
  BW_TRY(auto key, read_phase_signing_key(handle));
  SegmentGiveUpResult result;
  result.segment_file = archive_segment_name(number);
  // The record is made against the records as they are, and the damaged
  // file set aside first: a crash before the commit leaves the segment
  // faulted (missing now), its bytes kept under the set-aside name.
  handle.archive().segment_cache().reset();
  const auto set_aside_record = [&](CustomerDatabase& database, const ProfileAdmission&,
                                    const ProfileLoadChecks&) -> ProfileResult<ArchiveSetAsideRecord> {
    BW_TRY(auto state, read_archive_segment_state(database.connection(), identity));
    BW_TRY(auto earlier, read_archive_set_asides(database.connection(), state.records, key.verifier));
    BW_TRY(auto next, next_archive_set_aside(state.records, earlier, number, expected_generation + 1));
    BW_TRY_STATUS(sign_archive_set_aside(next, key.identity.signing_key.key_pair(), key.verifier));
    BW_TRY(auto damaged, set_aside_damaged(database.directory(), result.segment_file));
    result.damaged_set_aside_as = std::move(damaged);
    return next;
  };
  BW_TRY(auto record, handle.run_admitted_body<ArchiveSetAsideRecord>(BodyFailureRule::Keep, set_aside_record));
  fault_point("journal_archive.give_up_file_set_aside");
  BW_TRY(auto committed, handle.commit_profile_mutation(expected_generation, SetAsideArchiveSegment{std::move(record)}));
  result.state = std::move(committed);
  BW_TRY_STATUS(recheck_archive_segments(handle));
  return result;
}

StorageStatus recheck_archive_segments(ProfileHandle& handle) {
  BW_TRY(auto state, handle.read_profile_snapshot());
  const Document& document = state.snapshot.document;
  return handle.archive().recheck(handle.store(), document.identity, document.provider_price_journal_head,
                                  state.snapshot.generation);
}

}  // namespace bw
