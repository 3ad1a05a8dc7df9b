/*
 * Keeps the signed chain of removals, which says how far the oldest sealed segments have been
 * given up. next_archive_removal builds a record from the segments and removals read so far,
 * sign_archive_removal signs it, and insert_archive_removal checks it against freshly read tables
 * before storing it. Reads and inserts share the same helpers for a removal's place in the chain
 * and for the segment it names. Segment spans must be whole and start at number 1, since segment n
 * is taken from index n - 1.
 */
#include "profile/price_journal/archive/archive_removal_record.h"

#include "core/util/hex.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/archive/archive_table.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {
namespace {

using RemovalRecord = ArchiveRemovalRecord;
// This order is what gets signed and what the queries follow, with the signature apart and last.
// Changing it would make stored removals fail their signature check.
constexpr ArchiveField<RemovalRecord> kRemovalColumns[] = {
    archive_field<&RemovalRecord::number>("number"),
    archive_field<&RemovalRecord::removed_through>("removed_through"),
    archive_field<&RemovalRecord::last_removed_digest>("last_removed_digest"),
    archive_field<&RemovalRecord::previous_removal_digest>("previous_removal_digest"),
    archive_field<&RemovalRecord::removed_bytes>("removed_bytes"),
    archive_field<&RemovalRecord::generation>("generation"),
};
constexpr auto kRemovalFields = signed_fields(kRemovalColumns);
// The tag differs from the segment records' tag, so a signature made for one kind does not verify
// for the other, even under the same key.
constexpr SignedRecordKind<RemovalRecord> kRemovalKind{"velmorant.brackenway.journal-archive-removal/v1",
                                                       kRemovalFields, &RemovalRecord::signature};

// The INSERT goes by position: six listed columns, then the signature as ?7. An unreadable row is
// Corrupt here, since leaving a removal out could change how far the removals seem to reach.
constexpr ArchiveTable<RemovalRecord> kRemovalTable{
    kArchiveRemovalsTable,
    "SELECT number,removed_through,last_removed_digest,previous_removal_digest,removed_bytes,generation,signature\n"
    "       FROM bw_journal_archive_removals ORDER BY number",
    "INSERT INTO bw_journal_archive_removals VALUES(?1,?2,?3,?4,?5,?6,?7)",
    kRemovalColumns,
    &RemovalRecord::signature,
    /*unreadable_row_is_corrupt=*/true,
};

// One removal after the one before it, removing no more than `segments`
// less the newest.
bool removal_follows(const ArchiveRemovalRecord& record, std::uint32_t segments, const ArchiveRemovalRecord* previous,
                     const std::string& previous_digest) {
  // The first removal starts from 0. With 5 segments and a previous reach of 2, only 3 and 4 pass
  // below: 2 removes nothing new and 5 is the newest. With a single segment no removal can pass.
  const std::uint32_t from = previous ? previous->removed_through : 0;
  if (record.number != (previous ? previous->number + 1 : 1)) return false;
  if (record.previous_removal_digest != previous_digest) return false;
  // Oldest first, at least one more, and never the newest segment.
  if (record.removed_through <= from || record.removed_through >= segments) return false;
  // The first removal has no earlier one to be later than; its generation is still compared with
  // its segment's in removal_names.
  return !previous || record.generation > previous->generation;
}

// The removal names the last segment it removed as its record holds it.
bool removal_names(const ArchiveRemovalRecord& record, const ArchiveSegmentRecord& last) {
  // The digest ties the removal to one particular segment, not just to a number. Comparing
  // generations with the last removed segment covers the ones before it, because generations rise
  // along a verified chain.
  return record.last_removed_digest == last.segment_digest && record.generation > last.generation;
}

// The checks of one removal against the segment records and the removal
// before it.
bool removal_continues(const ArchiveRemovalRecord& record, std::span<const ArchiveSegmentRecord> segments,
                       const ArchiveRemovalRecord* previous, const std::string& previous_digest) {
  // The order matters: removal_follows proves that removed_through lies from 1 to the segment
  // count less one, and only then is the index removed_through - 1 inside the span. When it fails,
  // the short circuit keeps the lookup from running.
  if (!removal_follows(record, static_cast<std::uint32_t>(segments.size()), previous, previous_digest) ||
      !removal_names(record, segments[record.removed_through - 1])) {
    return false;
  }
  std::uint64_t bytes = 0;
  // Index n is segment n + 1, so starting at the previous reach skips what an earlier removal
  // counted. With sizes 100, 200, 300 and 400, going from 1 through 3 adds indexes 1 and 2, which
  // is 500. The sizes come from the records, so the files need not exist.
  for (std::uint32_t n = previous ? previous->removed_through : 0; n < record.removed_through; ++n) {
    bytes += segments[n].file_bytes;
  }
  return bytes == record.removed_bytes;
}

ProfileResult<std::string> last_removal_digest(std::span<const ArchiveRemovalRecord> removals) {
  // The first removal names the same fixed tail that starts the segment chain, so callers need no
  // special case for an empty list.
  if (removals.empty()) return std::string(kEmptyJournalTail);
  return removal_record_digest(removals.back());
}

}  // namespace

ProfileResult<std::string> removal_record_digest(const ArchiveRemovalRecord& record) {
  return kRemovalKind.chain_digest(record);
}

ProfileStatus verify_archive_removal(const ArchiveRemovalRecord& record, const InstallationVerifier& verifier) {
  // The reach is bounded here only by the largest record number; removal_follows bounds it by the
  // segments that are really there.
  if (record.number == 0 || record.number > kMaxArchiveRecordNumber || record.removed_through == 0 ||
      record.removed_through > kMaxArchiveRecordNumber || !is_digest_text(record.last_removed_digest) ||
      !is_digest_text(record.previous_removal_digest) || record.removed_bytes >= kMaxArchiveStoredCount ||
      record.generation >= kMaxArchiveStoredCount) {
    return profile_corrupt();
  }
  if (auto verified = kRemovalKind.verify_signature(record, verifier); !verified) return profile_corrupt();
  return Ok<ProfileError>();
}

ProfileStatus sign_archive_removal(ArchiveRemovalRecord& record, const Ed25519KeyPair& key,
                                   const InstallationVerifier& verifier) {
  return kRemovalKind.sign(record, key, verifier, verify_archive_removal);
}

ProfileResult<std::vector<ArchiveRemovalRecord>> read_archive_removals(SqliteConnection& live,
                                                                       std::span<const ArchiveSegmentRecord> segments,
                                                                       const InstallationVerifier& verifier) {
  return kRemovalTable.read_rows(
      live, [&](const RemovalRecord& record, std::span<const RemovalRecord> before) -> ProfileStatus {
        BW_TRY_STATUS(verify_archive_removal(record, verifier));
        // The digest is computed again from the removal before, so a change to an earlier row
        // breaks the link of the next one.
        BW_TRY(auto previous, last_removal_digest(before));
        if (!removal_continues(record, segments, before.empty() ? nullptr : &before.back(), previous)) {
          return profile_corrupt();
        }
        return Ok<ProfileError>();
      });
}

ProfileResult<std::vector<ArchiveRemovalRecord>> read_archive_removals_naming(SqliteConnection& live,
                                                                              std::uint32_t segments,
                                                                              const ArchiveRecordLookup& record_of,
                                                                              const InstallationVerifier& verifier) {
  return kRemovalTable.read_rows(
      live, [&](const RemovalRecord& record, std::span<const RemovalRecord> before) -> ProfileStatus {
        BW_TRY_STATUS(verify_archive_removal(record, verifier));
        BW_TRY(auto previous, last_removal_digest(before));
        if (!removal_follows(record, segments, before.empty() ? nullptr : &before.back(), previous)) {
          return profile_corrupt();
        }
        // Looked up only after removal_follows has bounded the number, so record_of is never asked
        // for segment 0 or the newest. Three removals cost three lookups, however many segments
        // they cover.
        BW_TRY(auto last, record_of(record.removed_through));
        if (!removal_names(record, last)) return profile_corrupt();
        return Ok<ProfileError>();
      });
}

std::uint32_t removed_through(std::span<const ArchiveRemovalRecord> removals) {
  // Each accepted removal reaches further than the one before, so the last alone gives the whole
  // reach. This needs the list oldest first.
  return removals.empty() ? 0 : removals.back().removed_through;
}

ProfileResult<ArchiveRemovalRecord> next_archive_removal(std::span<const ArchiveSegmentRecord> segments,
                                                         std::span<const ArchiveRemovalRecord> removals,
                                                         std::uint32_t through, std::uint64_t generation) {
  const std::uint32_t from = removed_through(removals);
  // The same range removal_follows demands, checked before segments[through - 1] is indexed and
  // before anything is signed.
  if (through <= from || through >= segments.size()) return profile_conflict();
  ArchiveRemovalRecord record;
  // Numbers run from 1 without gaps, so the count gives the next one. A caller that passed only
  // part of the removals would get a wrong number.
  record.number = static_cast<std::uint32_t>(removals.size() + 1);
  record.removed_through = through;
  record.last_removed_digest = segments[through - 1].segment_digest;
  BW_TRY(auto previous, last_removal_digest(removals));
  record.previous_removal_digest = std::move(previous);
  // Counts only the segments this removal adds, the same sum removal_continues works out again
  // when the record is inserted or read.
  for (std::uint32_t n = from; n < through; ++n) record.removed_bytes += segments[n].file_bytes;
  // Taken as given: the insert checks that it is later than the last removal and the named
  // segment.
  record.generation = generation;
  return record;
}

ProfileStatus insert_archive_removal(SqliteConnection& live, std::uint64_t generation,
                                     const ArchiveRemovalRecord& record, const InstallationVerifier& verifier) {
  if (!live.in_transaction()) return profile_error(ProfileErrorKind::Database);
  // Both tables are read whole inside the transaction: the byte total needs the record of each
  // segment removed, and the link needs the last removal. Appending a segment record reads only
  // the newest one.
  BW_TRY(auto segments, read_archive_records(live, verifier));
  BW_TRY(auto existing, read_archive_removals(live, segments, verifier));
  BW_TRY(auto previous, last_removal_digest(existing));
  // The record was signed with its generation, so one built for generation 50 cannot be committed
  // at 51; it has to be built and signed again.
  if (record.generation != generation ||
      !removal_continues(record, segments, existing.empty() ? nullptr : &existing.back(), previous)) {
    return profile_conflict();
  }
  // Comes after the chain checks, so a record that no longer fits is Conflict, and Corrupt is left
  // for one that fits but has a bad form or signature.
  BW_TRY_STATUS(verify_archive_removal(record, verifier));
  return kRemovalTable.insert(live, record);
}

}  // namespace bw
