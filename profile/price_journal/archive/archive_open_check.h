#pragma once
// The check a profile's segments get when it is opened. The records must
// agree with the chain tip the signed live head carries, and no segment
// this installation sealed may lie beyond them: otherwise customer.sqlite3
// was put back from before its history, or its records were cut, and the
// open is refused with what is wrong, touching nothing. Then what a crash
// of this installation's own rotation left is deleted, anything else
// unrecorded is set aside, and each kept segment is compared with its
// signed record (size and SHA-256). A missing or damaged segment does not
// refuse the open: it is reported, and History leaves it out. The whole
// check does all of it at once; an open whose head names the tip checks
// the tip's record and the next segment's names, and leaves the rest to the
// check that follows it (segment_digest_check.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/bound_directory.h"
#include "profile/price_journal/archive/archive_refusals.h"
#include "profile/price_journal/archive/archive_segment_record.h"
#include "profile/price_journal/archive/archive_span_record.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/store/database/customer_database.h"

namespace bw {

enum class SegmentFaultKind : std::uint8_t {
  Missing,    // no file under its name
  Truncated,  // shorter than its record
  Damaged,    // another size, or the same size with other bytes
  Unreadable, // there, but reading it failed
};

struct SegmentFault {
  ArchiveSegmentRecord record;
  SegmentFaultKind kind = SegmentFaultKind::Missing;
};

// What an entry set aside in the profile folder is: only a plain file has
// bytes, and only a plain file is read.
enum class SetAsideEntryKind : std::uint8_t { File, Link, Fifo, Folder, Other };

// An entry this system set aside under "set-aside-" and the segment or
// temporary name it had, and the kept or removed segment whose record its
// bytes match, when one does. An entry the owner named so is not listed.
struct SetAsideSegmentFile {
  std::string name;
  std::uint64_t bytes = 0;
  std::optional<std::uint32_t> holds_segment;
  SetAsideEntryKind kind = SetAsideEntryKind::File;
};

// Why a record stored in customer.sqlite3 is not part of the chain.
enum class RecordFaultKind : std::uint8_t {
  Missing,     // no row under its number
  Unreadable,  // a row whose columns cannot be read
  Unverified,  // its signature fails, or it is not the record the newer one names
};

// The newest record that failed: the chain below it is not tied to the
// signed tip any more, so it and the `older` kept segments under it are
// left out.
struct RecordChainBreak {
  std::uint32_t number = 0;
  RecordFaultKind kind = RecordFaultKind::Unverified;
  std::uint32_t older = 0;

  friend bool operator==(const RecordChainBreak&, const RecordChainBreak&) = default;
};

struct ArchiveOpenReport {
  std::vector<SegmentFault> faults;  // by number
  std::vector<SetAsideSegmentFile> set_aside;
  // The segments whose loss the owner accepted (a signed record each): not
  // checked, not faults, but left out of History like them.
  std::vector<ArchiveSegmentRecord> given_up;
  std::uint32_t leftovers_deleted = 0;
  // Kept segments whose record or file is still to be checked (the open
  // left it for later), by number; none of them is faulted yet.
  std::vector<std::uint32_t> digests_pending;
  // The signed times of the recorded segments checked so far that have
  // them (every one once the check is done), for the sentences that name a
  // segment.
  std::vector<ArchiveSegmentSpan> spans;
  // Spans stored for a segment that do not verify: left out of the
  // sentences, and named.
  std::vector<std::uint32_t> refused_spans;
  std::optional<RecordChainBreak> chain_break;

  // Whether History leaves the segment out: a fault, given up, or at or
  // below a break of the chain.
  bool faulted(std::uint32_t number) const;
};

bool is_archive_refusal(const StorageError& error);

// Whether the open reads every kept segment whole for its SHA-256 now, or
// checks sizes only and leaves the digests in `digests_pending`.
enum class SegmentDigests : std::uint8_t { Now, Later };

// What the whole check found: the report, every kept record (verified in
// the chain) and, with SegmentDigests::Later, the kept segments of the
// right size whose SHA-256 is still to be compared.
struct WholeArchiveCheck {
  ArchiveOpenReport report;
  std::vector<ArchiveSegmentRecord> kept;
  std::vector<ArchiveSegmentRecord> digests_pending;
  std::uint32_t removed_through = 0;
};

// The whole check: every record verified in the chain, every span, every
// kept segment's size (and SHA-256 with SegmentDigests::Now) and every
// entry of the folder. `live_head` is the document's (none before the
// price journal started), `store_generation` the store's when known.
StorageResult<WholeArchiveCheck> check_archive_segments_at_open(
    CustomerDatabase& database, const IdentityBinding& identity, const std::optional<JournalHead>& live_head,
    SegmentDigests digests = SegmentDigests::Now, std::optional<std::uint64_t> store_generation = std::nullopt);

// What an open checks at once of a profile whose live head names its
// chain's tip, leaving the older records, the spans, the segment files and
// the folder's other entries to a later check (segment_digest_check.h). The
// newest record against the tip (a cut, added or other record refuses), the
// removals and set-asides with the records they name, no span beyond the
// newest record, and the next segment's names: a segment sealed after the
// newest refuses, the rotation's own leftover there is deleted and
// anything else is set aside. Refusals touch nothing.
struct ArchiveAnchor {
  ArchiveSegmentRecord newest;
  // The newest segment's span, verified, or refused (left out, and named).
  std::optional<ArchiveSegmentSpan> newest_span;
  bool newest_span_refused = false;
  std::uint32_t removed_through = 0;
  std::vector<ArchiveSegmentRecord> given_up;  // kept ones only
  std::uint32_t leftovers_deleted = 0;
};
// None when the live head names no tip (the whole check is needed).
StorageResult<std::optional<ArchiveAnchor>> check_archive_anchor_at_open(
    CustomerDatabase& database, const IdentityBinding& identity, const std::optional<JournalHead>& live_head,
    std::optional<std::uint64_t> store_generation = std::nullopt);

// One kept segment's file against its record's size, looked at through
// `folder_handle` (never through a link); one that cannot be looked at is
// Unreadable. A file earlier trees left readable by others is made the
// owner's alone, or, with `too_open`, only said to be (a check beside the
// readers changes nothing in the folder).
std::optional<SegmentFaultKind> check_kept_size_at(int folder_handle, const ArchiveSegmentRecord& record,
                                                   bool* too_open = nullptr);
// Segment `number`'s file made the owner's alone, through its name and never
// a link; a file whose mode cannot be changed is left as it is.
void narrow_segment_mode(int folder_handle, std::uint32_t number);

// One kept segment's file against its record's SHA-256, read through
// `folder_handle`; Io when the file is there but cannot be read.
ProfileResult<std::optional<SegmentFaultKind>> check_segment_digest(int folder_handle,
                                                                    const ArchiveSegmentRecord& record);

// The `checked` segments leave the pending ones, and `found` (their
// faults) joins the report's, by number.
void settle_checked_digests(ArchiveOpenReport& report, std::vector<std::uint32_t> checked,
                            std::vector<SegmentFault> found);

// Segments 1..`through` removed: none of them is a fault, given up or
// waiting for its digest any more.
void forget_removed_segments(ArchiveOpenReport& report, std::uint32_t through);

// The entries of the folder this system set aside, each matched against
// `records` (all of them, removed ones included).
ProfileResult<std::vector<SetAsideSegmentFile>> list_set_aside_segment_files(
    const BoundDirectory& folder, const std::vector<ArchiveSegmentRecord>& records);

}  // namespace bw
