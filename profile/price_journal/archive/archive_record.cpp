#include "profile/price_journal/archive/archive_record.h"

#include "core/util/hex.h"
#include "profile/price_journal/archive/archive_table.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {
namespace {

using SegmentRecord = ArchiveSegmentRecord;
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

constexpr ArchiveTable<SegmentRecord> kSegmentTable{
    kArchiveRecordsTable,
    "SELECT number,segment_digest,sealed_head_digest,live_head_digest,previous_segment_digest,\n"
    "       execution_count,journal_entry_count,pricing_row_count,file_bytes,generation,signature\n"
    "       FROM bw_journal_archive_segments ORDER BY number",
    "INSERT INTO bw_journal_archive_segments VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
    kSegmentColumns,
    &SegmentRecord::signature,
};

}  // namespace

ProfileStatus verify_archive_record(const ArchiveSegmentRecord& record, const InstallationVerifier& verifier) {
  if (record.number == 0 || record.number > kMaxArchiveRecordNumber || !is_digest_text(record.segment_digest) ||
      !is_digest_text(record.sealed_head_digest) || !is_digest_text(record.live_head_digest) ||
      !is_digest_text(record.previous_segment_digest)) {
    return profile_corrupt();
  }
  for (std::uint64_t count : {record.execution_count, record.journal_entry_count, record.pricing_row_count,
                              record.file_bytes, record.generation}) {
    if (count >= kMaxArchiveStoredCount) return profile_corrupt();
  }
  if (auto verified = kSegmentKind.verify_signature(record, verifier); !verified) return profile_corrupt();
  return Ok<ProfileError>();
}

ProfileStatus sign_archive_record(ArchiveSegmentRecord& record, const Ed25519KeyPair& key,
                                  const InstallationVerifier& verifier) {
  return kSegmentKind.sign(record, key, verifier, verify_archive_record);
}

ProfileResult<std::vector<ArchiveSegmentRecord>> read_archive_records(SqliteConnection& live,
                                                                      const InstallationVerifier& verifier) {
  return kSegmentTable.read_rows(
      live, [&](const SegmentRecord& record, std::span<const SegmentRecord> before) -> ProfileStatus {
        BW_TRY_STATUS(verify_archive_record(record, verifier));
        const std::string_view previous = before.empty() ? kEmptyJournalTail : before.back().segment_digest;
        if (record.number != before.size() + 1 || record.previous_segment_digest != previous) return profile_corrupt();
        if (!before.empty() && record.generation <= before.back().generation) return profile_corrupt();
        return Ok<ProfileError>();
      });
}

ProfileStatus insert_archive_record(SqliteConnection& live, const ArchiveSegmentRecord& record,
                                    const InstallationVerifier& verifier) {
  if (!live.in_transaction()) return profile_error(ProfileErrorKind::Database);
  BW_TRY(auto existing, read_archive_records(live, verifier));
  const std::string previous = existing.empty() ? std::string(kEmptyJournalTail) : existing.back().segment_digest;
  if (record.number != existing.size() + 1 || record.previous_segment_digest != previous) {
    return profile_conflict();
  }
  BW_TRY_STATUS(verify_archive_record(record, verifier));
  return kSegmentTable.insert(live, record);
}

}  // namespace bw
