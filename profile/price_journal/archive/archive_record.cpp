#include "profile/price_journal/archive/archive_record.h"

#include "core/util/hex.h"
#include "profile/price_journal/archive/archive_table.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {
namespace {

using Record = ArchiveSegmentRecord;
constexpr ArchiveField<Record> kColumns[] = {
    archive_field<&Record::number>("number"),
    archive_field<&Record::segment_digest>("segment_digest"),
    archive_field<&Record::sealed_head_digest>("sealed_head_digest"),
    archive_field<&Record::live_head_digest>("live_head_digest"),
    archive_field<&Record::previous_segment_digest>("previous_segment_digest"),
    archive_field<&Record::execution_count>("execution_count"),
    archive_field<&Record::journal_entry_count>("journal_entry_count"),
    archive_field<&Record::pricing_row_count>("pricing_row_count"),
    archive_field<&Record::file_bytes>("file_bytes"),
    archive_field<&Record::generation>("generation"),
};
constexpr auto kFields = signed_fields(kColumns);
// The compact JSON of every member but the signature, in declaration order,
// under the kind's domain tag: what the signature covers.
constexpr SignedRecordKind<Record> kKind{"velmorant.brackenway.journal-archive-segment/v1", kFields,
                                         &Record::signature};

constexpr ArchiveTable<Record> kTable{
    kArchiveRecordsTable,
    "SELECT number,segment_digest,sealed_head_digest,live_head_digest,previous_segment_digest,\n"
    "       execution_count,journal_entry_count,pricing_row_count,file_bytes,generation,signature\n"
    "       FROM bw_journal_archive_segments ORDER BY number",
    "INSERT INTO bw_journal_archive_segments VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
    kColumns,
    &Record::signature,
};

// Far above anything a segment can hold, and below SQLite's signed range.
constexpr std::uint64_t kMaxStoredCount = std::uint64_t{1} << 53;

Err<ProfileError> corrupt() { return profile_error(ProfileErrorKind::Corrupt); }

}  // namespace

ProfileStatus verify_archive_record(const ArchiveSegmentRecord& record, const InstallationVerifier& verifier) {
  if (record.number == 0 || record.number > kMaxArchiveRecordNumber || !is_digest_text(record.segment_digest) ||
      !is_digest_text(record.sealed_head_digest) || !is_digest_text(record.live_head_digest) ||
      !is_digest_text(record.previous_segment_digest)) {
    return corrupt();
  }
  for (std::uint64_t count : {record.execution_count, record.journal_entry_count, record.pricing_row_count,
                              record.file_bytes, record.generation}) {
    if (count >= kMaxStoredCount) return corrupt();
  }
  if (auto verified = kKind.verify_signature(record, verifier); !verified) return corrupt();
  return Ok<ProfileError>();
}

ProfileStatus sign_archive_record(ArchiveSegmentRecord& record, const Ed25519KeyPair& key,
                                  const InstallationVerifier& verifier) {
  return kKind.sign(record, key, verifier, verify_archive_record);
}

ProfileResult<std::vector<ArchiveSegmentRecord>> read_archive_records(SqliteConnection& live,
                                                                      const InstallationVerifier& verifier) {
  return kTable.read_rows(live, [&](const Record& record, std::span<const Record> before) -> ProfileStatus {
    BW_TRY_STATUS(verify_archive_record(record, verifier));
    const std::string_view previous = before.empty() ? kEmptyJournalTail : before.back().segment_digest;
    if (record.number != before.size() + 1 || record.previous_segment_digest != previous) return corrupt();
    if (!before.empty() && record.generation <= before.back().generation) return corrupt();
    return Ok<ProfileError>();
  });
}

ProfileStatus insert_archive_record(SqliteConnection& live, const ArchiveSegmentRecord& record,
                                    const InstallationVerifier& verifier) {
  if (!live.in_transaction()) return profile_error(ProfileErrorKind::Database);
  BW_TRY(auto existing, read_archive_records(live, verifier));
  const std::string previous = existing.empty() ? std::string(kEmptyJournalTail) : existing.back().segment_digest;
  if (record.number != existing.size() + 1 || record.previous_segment_digest != previous) {
    return profile_error(ProfileErrorKind::Conflict);
  }
  BW_TRY_STATUS(verify_archive_record(record, verifier));
  return kTable.insert(live, record);
}

}  // namespace bw
