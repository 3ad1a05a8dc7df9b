/*
 * Signs, checks, stores and reads the records that chain sealed segments together in the live
 * profile's SQLite table. One column list serves both the signed bytes and the table's rows. A
 * whole read checks form, signature and link row by row from number 1, while the single-row and
 * range queries let a caller look at part of the chain, newest first. An append links to the
 * newest record, which it verifies first, and has to run inside the caller's transaction.
 */
#include "profile/price_journal/archive/archive_record.h"

#include "core/util/hex.h"
#include "profile/price_journal/archive/archive_table.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {
namespace {

using SegmentRecord = ArchiveSegmentRecord;
// The order here is part of the format: the signature covers the fields in this order, and the
// queries below name their columns in the same one. Moving an entry would change the signed bytes,
// and records already stored would no longer verify. The signature stays out of the list because
// it cannot cover itself.
constexpr ArchiveField<SegmentRecord> kSegmentColumns[] = {
    archive_field<&SegmentRecord::number>("number"),
    archive_field<&SegmentRecord::segment_digest>("segment_digest"),
    archive_field<&SegmentRecord::sealed_head_digest>("sealed_head_digest"),
    archive_field<&SegmentRecord::live_head_digest>("live_head_digest"),
    archive_field<&SegmentRecord::previous_segment_digest>("previous_segment_digest"),
    archive_field<&SegmentRecord::execution_count>("execution_count"),
    archive_field<&SegmentRecord::journal_entry_count>("journal_entry_count"),
    archive_field<&SegmentRecord::pricing_row_count>("pricing_row_count"),
    archive_field<&SegmentRecord::file_bytes>("file_bytes"),
    archive_field<&SegmentRecord::generation>("generation"),
};
constexpr auto kSegmentFields = signed_fields(kSegmentColumns);
// The compact JSON of every member but the signature, in declaration order,
// under the kind's domain tag: what the signature covers.
constexpr SignedRecordKind<SegmentRecord> kSegmentKind{"velmorant.brackenway.journal-archive-segment/v1",
                                                       kSegmentFields, &SegmentRecord::signature};

// Ten listed columns and the signature last make the eleven values of the INSERT. It names no
// columns, so the table's own column order has to match as well.
constexpr ArchiveTable<SegmentRecord> kSegmentTable{
    kArchiveRecordsTable,
    "SELECT number,segment_digest,sealed_head_digest,live_head_digest,previous_segment_digest,\n"
    "       execution_count,journal_entry_count,pricing_row_count,file_bytes,generation,signature\n"
    "       FROM bw_journal_archive_segments ORDER BY number",
    "INSERT INTO bw_journal_archive_segments VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
    kSegmentColumns,
    &SegmentRecord::signature,
};

// The stored rows a chain is read by, past or instead of the whole table's
// read: by number (the table's rowid), newest first.
constexpr std::string_view kNewestNumberSql = "SELECT coalesce(max(number),0) FROM bw_journal_archive_segments";
constexpr std::string_view kRecordAtSql =
    "SELECT number,segment_digest,sealed_head_digest,live_head_digest,previous_segment_digest,\n"
    "       execution_count,journal_entry_count,pricing_row_count,file_bytes,generation,signature\n"
    "       FROM bw_journal_archive_segments WHERE number=?1";
// Both ends are included: 3 and 5 give rows 5, 4 and 3. A start above the end matches no row.
constexpr std::string_view kRecordRangeSql =
    "SELECT number,segment_digest,sealed_head_digest,live_head_digest,previous_segment_digest,\n"
    "       execution_count,journal_entry_count,pricing_row_count,file_bytes,generation,signature\n"
    "       FROM bw_journal_archive_segments WHERE number>=?1 AND number<=?2 ORDER BY number DESC";
// Both ends are left out: below 8 and above 3 looks at 7, 6, 5 and 4. Descending order with LIMIT
// 1 makes the one row returned the newest match.
constexpr std::string_view kAnyBelowSql =
    "SELECT number FROM bw_journal_archive_segments WHERE number<?1 AND number>?2 ORDER BY number DESC LIMIT 1";
constexpr std::string_view kExecutionsBelowSql =
    "SELECT number FROM bw_journal_archive_segments WHERE number<?1 AND number>?2 AND execution_count>0\n"
    "       ORDER BY number DESC LIMIT 1";
constexpr std::string_view kPricingRowsBelowSql =
    "SELECT number FROM bw_journal_archive_segments WHERE number<?1 AND number>?2 AND pricing_row_count>0\n"
    "       ORDER BY number DESC LIMIT 1";

}  // namespace

// After number 4 at generation 90, only number 5 naming 4's segment_digest at generation 91 or
// later is linked. No signature is looked at here, so callers have to verify both records besides.
bool archive_records_linked(const ArchiveSegmentRecord& older, const ArchiveSegmentRecord& newer) {
  return newer.number == older.number + 1 && newer.previous_segment_digest == older.segment_digest &&
         newer.generation > older.generation;
}

// coalesce turns the NULL that max gives for an empty table into 0. No valid record has that
// number, so 0 can stand for an empty chain.
ProfileResult<std::uint32_t> newest_archive_record_number(SqliteConnection& live) {
  return archive_table_detail::newest_record_number(live, kArchiveRecordsTable, kNewestNumberSql);
}

ProfileResult<ArchiveSegmentRecord> read_verified_archive_record(SqliteConnection& live, std::uint32_t number,
                                                                 const InstallationVerifier& verifier) {
  const std::int64_t at[] = {number};
  BW_TRY(auto rows, kSegmentTable.select_rows(live, kRecordAtSql, at));
  // A number without a row and a row whose columns could not be read end the same way, so neither
  // reaches the caller as an empty answer.
  if (rows.size() != 1 || !rows.front().second) return profile_corrupt();
  ArchiveSegmentRecord& record = *rows.front().second;
  BW_TRY_STATUS(verify_archive_record(record, verifier));
  if (record.number != number) return profile_corrupt();
  return std::move(record);
}

ProfileResult<std::vector<StoredArchiveRow>> read_stored_archive_rows(SqliteConnection& live, std::uint32_t from,
                                                                      std::uint32_t through) {
  const std::int64_t range[] = {from, through};
  return kSegmentTable.select_rows(live, kRecordRangeSql, range);
}

ProfileResult<std::optional<std::uint32_t>> find_stored_archive_row_below(SqliteConnection& live, std::uint32_t below,
                                                                          std::uint32_t above,
                                                                          ArchiveRecordHolds holds) {
  // Anything takes the last branch, so a value added to the enum would be searched without a count
  // condition until it gets a branch of its own.
  const std::string_view sql = holds == ArchiveRecordHolds::Executions    ? kExecutionsBelowSql
                               : holds == ArchiveRecordHolds::PricingRows ? kPricingRowsBelowSql
                                                                          : kAnyBelowSql;
  BW_TRY(auto rows, archive_table_detail::stored_rows(live, kArchiveRecordsTable, sql));
  if (!rows) return std::optional<std::uint32_t>();
  BW_TRY_STATUS(rows->bind_all(std::int64_t{below}, std::int64_t{above}));
  BW_TRY(auto more, rows->step());
  if (!more) return std::optional<std::uint32_t>();
  BW_TRY(auto number, rows->count_column(0));
  // The number is checked before the cast. Narrowing first could fold a large value onto a valid
  // one: 4294967299 would become 3.
  BW_TRY_STATUS(archive_table_detail::check_record_number(number));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(number));
}

// Judges one record by itself. Its place in the chain is left to archive_records_linked and to the
// callers, which know the neighbour.
ProfileStatus verify_archive_record(const ArchiveSegmentRecord& record, const InstallationVerifier& verifier) {
  if (record.number == 0 || record.number > kMaxArchiveRecordNumber || !is_digest_text(record.segment_digest) ||
      !is_digest_text(record.sealed_head_digest) || !is_digest_text(record.live_head_digest) ||
      !is_digest_text(record.previous_segment_digest)) {
    return profile_corrupt();
  }
  // The bound itself is refused, so 2^53 - 1 is the largest value that passes. Zero passes too: a
  // segment may hold no executions or no pricing rows.
  for (std::uint64_t count : {record.execution_count, record.journal_entry_count, record.pricing_row_count,
                              record.file_bytes, record.generation}) {
    if (count >= kMaxArchiveStoredCount) return profile_corrupt();
  }
  if (auto verified = kSegmentKind.verify_signature(record, verifier); !verified) return profile_corrupt();
  return Ok<ProfileError>();
}

// The reader's own check goes along with the key, so signing and reading hold a record to the same
// bounds.
ProfileStatus sign_archive_record(ArchiveSegmentRecord& record, const Ed25519KeyPair& key,
                                  const InstallationVerifier& verifier) {
  return kSegmentKind.sign(record, key, verifier, verify_archive_record);
}

ProfileResult<std::vector<ArchiveSegmentRecord>> read_archive_records(SqliteConnection& live,
                                                                      const InstallationVerifier& verifier) {
  return kSegmentTable.read_rows(
      live, [&](const SegmentRecord& record, std::span<const SegmentRecord> before) -> ProfileStatus {
        BW_TRY_STATUS(verify_archive_record(record, verifier));
        // The first row has no predecessor to name, so it carries the fixed empty tail. Requiring
        // number 1 as well refuses a table whose oldest rows are gone. Later rows are compared
        // with the last one already accepted.
        if (before.empty()) {
          if (record.number != 1 || record.previous_segment_digest != kEmptyJournalTail) return profile_corrupt();
        } else if (!archive_records_linked(before.back(), record)) {
          return profile_corrupt();
        }
        return Ok<ProfileError>();
      });
}

ProfileStatus insert_archive_record(SqliteConnection& live, const ArchiveSegmentRecord& record,
                                    const InstallationVerifier& verifier) {
  // The newest record is read and the new one written in separate steps. The transaction keeps
  // another writer from appending between them.
  if (!live.in_transaction()) return profile_error(ProfileErrorKind::Database);
  // Only the newest record is read: a record is never changed, and the
  // chain below it is verified where it is read, not on every append.
  BW_TRY(auto newest, newest_archive_record_number(live));
  // With an empty table only number 1 fits; with 7 as the newest only 8 does. Conflict tells the
  // caller that its record does not fit the chain as it stands now, not that stored data is
  // damaged.
  if (record.number != newest + 1) return profile_conflict();
  if (newest == 0) {
    if (record.previous_segment_digest != kEmptyJournalTail) return profile_conflict();
  } else {
    BW_TRY(auto last, read_verified_archive_record(live, newest, verifier));
    if (!archive_records_linked(last, record)) return profile_conflict();
  }
  // Checked after the link, so a misplaced record is Conflict whatever its signature. This also
  // ends the chain at its limit: after 999999, number 1000000 can pass the link but is Corrupt
  // here.
  BW_TRY_STATUS(verify_archive_record(record, verifier));
  return kSegmentTable.insert(live, record);
}

}  // namespace bw
