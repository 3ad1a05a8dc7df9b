/*
 * Decides at open whether the stored archive records agree with the tip signed in the live head,
 * and whether the segment files in the folder match their records. check_archive_segments_at_open
 * goes through all records and kept files, while check_archive_anchor_at_open verifies the newest
 * record and those that removals and set-asides name. Records that disagree with the tip, or a
 * segment file from a later history, refuse the open; a missing or damaged segment file only
 * becomes a fault in the report. Digests may be left pending, checked one by one with
 * check_segment_digest and folded back in through settle_checked_digests.
 */
#include "profile/price_journal/archive/archive_open_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/archive/archive_removal_record.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/archive/archive_set_aside_record.h"
#include "profile/price_journal/archive/removed_segment_files.h"
#include "profile/price_journal/archive/segment_file.h"
#include "profile/price_journal/archive/segment_leftovers.h"

namespace bw {
namespace {

// The detail code marks this Corrupt error as one that is_archive_refusal recognises. For the
// count refusals, needed is the tip's number of segments and allowed the number stored.
Err<StorageError> refusal(std::uint8_t detail, std::uint64_t needed, std::uint64_t allowed) {
  StorageError error{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::Corrupt}};
  error.detail = detail;
  error.needed = needed;
  error.allowed = allowed;
  return Err{error};
}

// The records against the tip the live head signed. A head written before
// the tip was kept has none: its records stand as they are until the next
// rotation writes one.
StorageStatus check_tip(const std::vector<ArchiveSegmentRecord>& records, const std::optional<JournalHead>& head) {
  if (!head || !head->archive) return Ok<StorageError>();
  const ArchiveTip& tip = *head->archive;
  // With a tip of 5 segments, 4 records are refused as cut and 6 as added. The digest is compared
  // only once the counts agree, since the last record is the tip's own segment only then.
  if (tip.segments > records.size()) return refusal(archive_refusal::kRecordsCut, tip.segments, records.size());
  if (tip.segments < records.size()) return refusal(archive_refusal::kRecordsAdded, tip.segments, records.size());
  if (records.back().segment_digest != tip.last_segment_digest) {
    return refusal(archive_refusal::kTipChanged, tip.segments, records.size());
  }
  return Ok<StorageError>();
}

}  // namespace

// Looks at the file's type, size and mode without reading its contents, so an empty result does
// not mean the contents are intact. The name is not followed through a link, and anything but a
// regular file counts as Damaged.
std::optional<SegmentFaultKind> check_kept_size_at(int folder_handle, const ArchiveSegmentRecord& record,
                                                   bool* too_open) {
  const std::string name = archive_segment_name(record.number);
  struct stat status {};
  if (::fstatat(folder_handle, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // Only a name that does not exist is Missing; any other failure says nothing about whether the
    // file is there.
    return std::optional{errno == ENOENT ? SegmentFaultKind::Missing : SegmentFaultKind::Unreadable};
  }
  if (!S_ISREG(status.st_mode)) return std::optional{SegmentFaultKind::Damaged};
  const auto bytes = static_cast<std::uint64_t>(status.st_size);
  // For a record of 1000 bytes, a file of 900 is Truncated and one of 1100 is Damaged.
  if (bytes < record.file_bytes) return std::optional{SegmentFaultKind::Truncated};
  if (bytes != record.file_bytes) return std::optional{SegmentFaultKind::Damaged};
  // Earlier trees sealed segments readable by everyone: the owner's alone
  // now, as every file of the profile. Through the name, never a link, and
  // with no descriptor of the file opened and closed beside its readers.
  // A file the mode cannot be changed on is read as it is.
  if ((status.st_mode & 077) != 0) {
    // A caller that passes too_open gets the finding and no change to the file, and can call
    // narrow_segment_mode itself. Without the pointer the mode is narrowed at once.
    if (too_open != nullptr) {
      *too_open = true;
    } else {
      narrow_segment_mode(folder_handle, record.number);
    }
  }
  return std::optional<SegmentFaultKind>{};
}

// Looks at the file again rather than relying on an earlier check, because it can be called on its
// own and the entry may have changed since. Only the owner's bits are kept, so 0644 becomes 0600
// and 0444 becomes 0400. A failure is not reported.
void narrow_segment_mode(int folder_handle, std::uint32_t number) {
  const std::string name = archive_segment_name(number);
  struct stat status {};
  if (::fstatat(folder_handle, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
      (status.st_mode & 077) == 0) {
    return;
  }
  (void)::fchmodat(folder_handle, name.c_str(), status.st_mode & 0700, AT_SYMLINK_NOFOLLOW);
}

// Has two levels of result: an error means that reading failed and nothing is known about the
// contents, while a value holds the fault found, or is empty when digest and length both match the
// record.
ProfileResult<std::optional<SegmentFaultKind>> check_segment_digest(int folder_handle,
                                                                    const ArchiveSegmentRecord& record) {
  auto digest = digest_archive_segment_file_at(folder_handle, record.number);
  if (!digest) {
    // Io is passed on so that a read failure is not recorded as a lost file; every other failure
    // counts as Missing.
    if (digest.error().kind == ProfileErrorKind::Io) return Err{digest.error()};
    return std::optional{SegmentFaultKind::Missing};
  }
  if (digest->digest != record.segment_digest || digest->bytes != record.file_bytes) {
    return std::optional{SegmentFaultKind::Damaged};
  }
  return std::optional<SegmentFaultKind>{};
}

// Takes the checked numbers off the pending list and adds the faults found. The checked numbers
// may come in any order: with 3, 4 and 5 pending, checking 5 and then 3 leaves 4.
void settle_checked_digests(ArchiveOpenReport& report, std::vector<std::uint32_t> checked,
                            std::vector<SegmentFault> found) {
  std::sort(checked.begin(), checked.end());
  if (!checked.empty()) {
    std::vector<std::uint32_t> left;
    // set_difference needs both ranges in ascending order. checked was sorted above;
    // digests_pending has to arrive sorted, which holds as long as it is filled in record order.
    std::set_difference(report.digests_pending.begin(), report.digests_pending.end(), checked.begin(), checked.end(),
                        std::back_inserter(left));
    report.digests_pending = std::move(left);
  }
  for (SegmentFault& fault : found) report.faults.push_back(std::move(fault));
  std::sort(report.faults.begin(), report.faults.end(),
            [](const SegmentFault& a, const SegmentFault& b) { return a.record.number < b.record.number; });
}

// Drops what the report says about segments up to and including through, so that removed segments
// no longer count as faulted or pending. A chain break above that number stays.
void forget_removed_segments(ArchiveOpenReport& report, std::uint32_t through) {
  std::erase_if(report.faults, [&](const SegmentFault& f) { return f.record.number <= through; });
  std::erase_if(report.given_up, [&](const ArchiveSegmentRecord& r) { return r.number <= through; });
  std::erase_if(report.digests_pending, [&](std::uint32_t n) { return n <= through; });
  if (report.chain_break && report.chain_break->number <= through) report.chain_break.reset();
}

// A chain break counts against its own segment and every one below it: with a break at 4, segments
// 1 to 4 are faulted and 5 is judged by the two lists alone. Pending digests are not faults.
bool ArchiveOpenReport::faulted(std::uint32_t number) const {
  return std::any_of(faults.begin(), faults.end(), [&](const SegmentFault& f) { return f.record.number == number; }) ||
         std::any_of(given_up.begin(), given_up.end(),
                     [&](const ArchiveSegmentRecord& r) { return r.number == number; }) ||
         (chain_break && number <= chain_break->number);
}

// Tests a range of codes, so a new refusal code must lie between kRecordsCut and kHistoryIsNewer
// to be recognised.
bool is_archive_refusal(const StorageError& error) {
  return error.kind == StorageErrorKind::Profile && error.profile.kind == ProfileErrorKind::Corrupt &&
         error.detail >= archive_refusal::kRecordsCut && error.detail <= archive_refusal::kHistoryIsNewer;
}

ProfileResult<std::vector<SetAsideSegmentFile>> list_set_aside_segment_files(
    const BoundDirectory& folder, const std::vector<ArchiveSegmentRecord>& records) {
  BW_TRY(auto names, list_folder_names(folder));
  // Gives the list a fixed order by name, whatever order the folder returns.
  std::sort(names.begin(), names.end());
  std::vector<SetAsideSegmentFile> files;
  for (std::string& name : names) {
    if (!is_own_set_aside_name(name)) continue;
    SetAsideSegmentFile file{std::move(name), 0, std::nullopt};
    struct stat status {};
    if (::fstatat(folder.handle(), file.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      file.kind = S_ISREG(status.st_mode)   ? SetAsideEntryKind::File
                  : S_ISLNK(status.st_mode) ? SetAsideEntryKind::Link
                  : S_ISFIFO(status.st_mode) ? SetAsideEntryKind::Fifo
                  : S_ISDIR(status.st_mode)  ? SetAsideEntryKind::Folder
                                             : SetAsideEntryKind::Other;
    } else if (errno == ENOENT) {
      continue;  // gone meanwhile
    } else {
      file.kind = SetAsideEntryKind::Other;
    }
    // A link, FIFO, device, socket or folder holds nothing and is not read;
    // nor is a file of no recorded segment's size, however large. One that
    // cannot be looked at or read (a bad sector, a permission) holds nothing
    // either: the app sets such a file aside itself, and it must never stop
    // the profile from opening.
    auto bytes = archive_file_bytes_named(folder, file.name);
    if (bytes) file.bytes = *bytes;
    const bool sized = bytes && std::any_of(records.begin(), records.end(), [&](const ArchiveSegmentRecord& r) {
                         return r.file_bytes == *bytes;
                       });
    if (sized) {
      // Only a file whose length equals some record's is digested, because no other could match. A
      // failed digest leaves holds_segment empty and the file still listed.
      if (auto digest = digest_archive_file_named(folder, file.name)) {
        file.bytes = digest->bytes;
        for (const ArchiveSegmentRecord& record : records) {
          if (record.segment_digest == digest->digest) file.holds_segment = record.number;
        }
      }
    }
    files.push_back(std::move(file));
  }
  return files;
}

// Runs the full check in a set order: records against the tip, spans, unrecorded files, and only
// then the deletions and the look at each kept file. With SegmentDigests::Later the sizes are
// still checked now and the digests are left to the caller.
StorageResult<WholeArchiveCheck> check_archive_segments_at_open(CustomerDatabase& database,
                                                                const IdentityBinding& identity,
                                                                const std::optional<JournalHead>& live_head,
                                                                SegmentDigests digests,
                                                                std::optional<std::uint64_t> store_generation) {
  BW_TRY_AS(storage_error, auto state, read_archive_segment_state(database.connection(), identity));
  BW_TRY_STATUS(check_tip(state.records, live_head));
  auto verifier = load_installation_verifier(identity);
  if (!verifier) return storage_error(ProfileError{ProfileErrorKind::Corrupt});
  // A span that does not verify or names no record is refused like a
  // record would be.
  BW_TRY_AS(storage_error, auto spans, read_archive_spans(database.connection(), state.records, *verifier));
  const BoundDirectory& folder = database.directory();

  // Everything is judged before anything is touched: a refusal leaves the
  // folder as it was.
  BW_TRY_AS(storage_error, auto unrecorded, find_unrecorded_segment_files(folder, state.records, state.removed_through, live_head,
                                                                          *verifier, store_generation));
  // One file of a later history is enough to refuse, and this loop has to finish before
  // clear_unrecorded_files runs.
  for (const UnrecordedFile& file : unrecorded) {
    if (file.kind == UnrecordedKind::Later) {
      return refusal(archive_refusal::kHistoryIsNewer, file.number, state.records.size());
    }
  }
  WholeArchiveCheck whole;
  whole.removed_through = state.removed_through;
  ArchiveOpenReport& report = whole.report;
  report.spans = std::move(spans);
  BW_TRY_AS(storage_error, auto deleted, clear_unrecorded_files(folder, unrecorded));
  report.leftovers_deleted = deleted;
  // A removal committed before its files were deleted: they go now (any
  // other file under a removed segment's name was set aside above).
  BW_TRY_STATUS_AS(storage_error, delete_removed_segment_files(folder, state.removed_through));
  BW_TRY_AS(storage_error, auto given_up, read_archive_set_asides(database.connection(), state.records, *verifier));
  // Record n is taken to carry number n + 1, so starting at removed_through skips exactly the
  // removed ones: with 2 removed, the first record looked at is index 2, segment 3.
  for (std::size_t n = state.removed_through; n < state.records.size(); ++n) {
    const ArchiveSegmentRecord& record = state.records[n];
    const bool accepted = std::any_of(given_up.begin(), given_up.end(),
                                      [&](const ArchiveSetAsideRecord& g) { return g.segment == record.number; });
    // Given-up segments stay in kept as well, although their files are not looked at.
    whole.kept.push_back(record);
    if (accepted) {
      report.given_up.push_back(record);
      continue;
    }
    // A fault in size or type settles the matter, so such a segment is neither digested nor left
    // pending.
    if (const auto fault = check_kept_size_at(folder.handle(), record)) {
      report.faults.push_back({record, *fault});
    } else if (digests == SegmentDigests::Later) {
      report.digests_pending.push_back(record.number);
      // The report keeps the number alone; the full record goes to the caller, who needs its
      // digest and length for check_segment_digest.
      whole.digests_pending.push_back(record);
    } else {
      auto digest = check_segment_digest(folder.handle(), record);
      if (!digest) {
        // A read failure is recorded against this one segment instead of ending the open.
        report.faults.push_back({record, SegmentFaultKind::Unreadable});
      } else if (*digest) {
        report.faults.push_back({record, **digest});
      }
    }
  }
  BW_TRY_AS(storage_error, auto set_aside, list_set_aside_segment_files(folder, state.records));
  report.set_aside = std::move(set_aside);
  return whole;
}

// Returns an empty optional, not an error, when the head signs no archive or one of zero segments.
// Otherwise it checks the top of the chain without reading every record or looking at the kept
// segment files.
StorageResult<std::optional<ArchiveAnchor>> check_archive_anchor_at_open(
    CustomerDatabase& database, const IdentityBinding& identity, const std::optional<JournalHead>& live_head,
    std::optional<std::uint64_t> store_generation) {
  if (!live_head || !live_head->archive || live_head->archive->segments == 0) return std::optional<ArchiveAnchor>();
  const ArchiveTip& tip = *live_head->archive;
  // Must come before the cast below, which would cut a larger count short and could make it look
  // like a valid segment number.
  if (tip.segments > kMaxArchiveRecordNumber) return storage_error(ProfileError{ProfileErrorKind::Corrupt});
  const auto segments = static_cast<std::uint32_t>(tip.segments);
  auto verifier = load_installation_verifier(identity);
  if (!verifier) return storage_error(ProfileError{ProfileErrorKind::Corrupt});
  SqliteConnection& live = database.connection();
  const BoundDirectory& folder = database.directory();

  // The chain's top against the tip the live head signed.
  BW_TRY_AS(storage_error, auto stored, newest_archive_record_number(live));
  // The newest stored number stands in for the record count, so the comparison needs no walk
  // through the chain.
  if (stored < segments) return refusal(archive_refusal::kRecordsCut, segments, stored);
  if (stored > segments) return refusal(archive_refusal::kRecordsAdded, segments, stored);
  ArchiveAnchor anchor;
  BW_TRY_AS(storage_error, auto newest, read_verified_archive_record(live, segments, *verifier));
  if (newest.segment_digest != tip.last_segment_digest) return refusal(archive_refusal::kTipChanged, segments, stored);
  anchor.newest = std::move(newest);
  // A span only ever follows its record.
  BW_TRY_AS(storage_error, auto spans, newest_archive_span_number(live));
  if (spans > segments) return storage_error(ProfileError{ProfileErrorKind::Corrupt});
  // The range starts and ends at the newest segment, so only its span is read.
  BW_TRY_AS(storage_error, auto newest_span, read_stored_archive_spans(live, segments, segments));
  if (!newest_span.empty()) {
    std::optional<ArchiveSegmentSpan>& span = newest_span.front().second;
    if (span && verify_archive_span(*span, *verifier) && span_names_record(*span, anchor.newest)) {
      anchor.newest_span = std::move(span);
    } else {
      // A span that is absent from its row, does not verify or names another record is only marked
      // here and the open goes on. No row at all leaves both fields at their defaults.
      anchor.newest_span_refused = true;
    }
  }

  // The removals and set-asides, each with the record it names.
  const ArchiveRecordLookup record_of = [&](std::uint32_t number) -> ProfileResult<ArchiveSegmentRecord> {
    // The newest record was verified above and is reused; any other is read and verified when a
    // removal or set-aside names it.
    if (number == segments) return anchor.newest;
    return read_verified_archive_record(live, number, *verifier);
  };
  BW_TRY_AS(storage_error, auto removals, read_archive_removals_naming(live, segments, record_of, *verifier));
  anchor.removed_through = removed_through(removals);
  BW_TRY_AS(storage_error, auto given_up, read_archive_set_asides_naming(live, segments, record_of, *verifier));
  for (const ArchiveSetAsideRecord& record : given_up) {
    // A segment that was set aside and later removed is no longer reported as given up.
    if (record.segment <= anchor.removed_through) continue;
    BW_TRY_AS(storage_error, auto segment, record_of(record.segment));
    anchor.given_up.push_back(std::move(segment));
  }
  std::sort(anchor.given_up.begin(), anchor.given_up.end(),
            [](const ArchiveSegmentRecord& a, const ArchiveSegmentRecord& b) { return a.number < b.number; });

  // The next segment's names, judged before anything is touched.
  BW_TRY_AS(storage_error, auto next, find_next_segment_leftovers(folder, tip, live_head, *verifier, store_generation));
  for (const UnrecordedFile& file : next) {
    // The anchor is dropped and the folder left untouched when the next segment's name already
    // holds a file of a later history.
    if (file.kind == UnrecordedKind::Later) return refusal(archive_refusal::kHistoryIsNewer, file.number, segments);
  }
  BW_TRY_AS(storage_error, auto deleted, clear_unrecorded_files(folder, next));
  anchor.leftovers_deleted = deleted;
  return std::optional<ArchiveAnchor>(std::move(anchor));
}

}  // namespace bw
