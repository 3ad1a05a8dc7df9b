#include "profile/price_journal/archive/archive_record.h"

#include <limits>

#include "core/util/hex.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/price_journal/tables/price_tables.h"
#include "profile/signed_records/record_signing.h"
#include "profile/signed_records/signed_record_kind.h"
#include "profile/store/schema/customer_schema.h"

namespace bw {
namespace {

using Record = ArchiveSegmentRecord;
constexpr SignedField<Record> kFields[] = {
    field<&Record::number>("number"),
    field<&Record::segment_digest>("segment_digest"),
    field<&Record::sealed_head_digest>("sealed_head_digest"),
    field<&Record::live_head_digest>("live_head_digest"),
    field<&Record::previous_segment_digest>("previous_segment_digest"),
    field<&Record::execution_count>("execution_count"),
    field<&Record::journal_entry_count>("journal_entry_count"),
    field<&Record::pricing_row_count>("pricing_row_count"),
    field<&Record::file_bytes>("file_bytes"),
    field<&Record::generation>("generation"),
};
// The compact JSON of every member but the signature, in declaration order,
// under the kind's domain tag: what the signature covers.
constexpr SignedRecordKind<Record> kKind{"velmorant.brackenway.journal-archive-segment/v1", kFields,
                                         &Record::signature};

constexpr std::string_view kRowsSql =
    "SELECT number,segment_digest,sealed_head_digest,live_head_digest,previous_segment_digest,\n"
    "       execution_count,journal_entry_count,pricing_row_count,file_bytes,generation,signature\n"
    "       FROM bw_journal_archive_segments ORDER BY number";

constexpr std::string_view kInsertSql =
    "INSERT INTO bw_journal_archive_segments VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)";

// Far above anything a segment can hold, and below SQLite's signed range.
constexpr std::uint64_t kMaxStoredCount = std::uint64_t{1} << 53;

Err<ProfileError> corrupt() { return profile_error(ProfileErrorKind::Corrupt); }

ProfileResult<ArchiveSegmentRecord> read_row(const StatementUse& row) {
  ArchiveSegmentRecord record;
  auto number = row.count_column(0);
  if (!number) return Err{number.error()};
  if (*number == 0 || *number > kMaxArchiveRecordNumber) return corrupt();
  record.number = static_cast<std::uint32_t>(*number);
  std::string* texts[] = {&record.segment_digest, &record.sealed_head_digest, &record.live_head_digest,
                          &record.previous_segment_digest};
  for (int i = 0; i < 4; ++i) {
    auto text = row.text_column(1 + i);
    if (!text) return Err{text.error()};
    *texts[i] = std::move(*text);
  }
  std::uint64_t* counts[] = {&record.execution_count, &record.journal_entry_count, &record.pricing_row_count,
                             &record.file_bytes, &record.generation};
  for (int i = 0; i < 5; ++i) {
    auto count = row.count_column(5 + i);
    if (!count) return Err{count.error()};
    *counts[i] = *count;
  }
  auto signature = row.text_column(10);
  if (!signature) return Err{signature.error()};
  record.signature = std::move(*signature);
  return record;
}

}  // namespace

std::string_view archive_records_table_sql() { return expected_table_sql(kArchiveRecordsTable); }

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
  std::vector<ArchiveSegmentRecord> records;
  auto exists = price_table_exists(live, kArchiveRecordsTable);
  if (!exists) return Err{exists.error()};
  if (!*exists) return records;
  auto use = live.statement(kRowsSql);
  if (!use) return Err{use.error()};
  std::string previous(kEmptyJournalTail);
  for (;;) {
    auto more = use->step();
    if (!more) return Err{more.error()};
    if (!*more) break;
    auto record = read_row(*use);
    if (!record) return Err{record.error()};
    if (auto verified = verify_archive_record(*record, verifier); !verified) return Err{verified.error()};
    if (record->number != records.size() + 1 || record->previous_segment_digest != previous) return corrupt();
    if (!records.empty() && record->generation <= records.back().generation) return corrupt();
    previous = record->segment_digest;
    records.push_back(std::move(*record));
  }
  return records;
}

ProfileStatus insert_archive_record(SqliteConnection& live, const ArchiveSegmentRecord& record,
                                    const InstallationVerifier& verifier) {
  if (!live.in_transaction()) return profile_error(ProfileErrorKind::Database);
  auto existing = read_archive_records(live, verifier);
  if (!existing) return Err{existing.error()};
  const std::string previous = existing->empty() ? std::string(kEmptyJournalTail) : existing->back().segment_digest;
  if (record.number != existing->size() + 1 || record.previous_segment_digest != previous) {
    return profile_error(ProfileErrorKind::Conflict);
  }
  if (auto verified = verify_archive_record(record, verifier); !verified) return verified;
  auto exists = price_table_exists(live, kArchiveRecordsTable);
  if (!exists) return Err{exists.error()};
  if (!*exists) {
    const std::string_view create = archive_records_table_sql();
    if (create.empty()) return profile_error(ProfileErrorKind::Database);
    if (auto created = live.execute(create); !created) return created;
  }
  auto use = live.statement(kInsertSql);
  if (!use) return Err{use.error()};
  auto as_stored = [](std::uint64_t value) { return static_cast<std::int64_t>(value); };
  ProfileStatus bound = use->bind(1, static_cast<std::int64_t>(record.number));
  if (bound) bound = use->bind(2, std::string_view(record.segment_digest));
  if (bound) bound = use->bind(3, std::string_view(record.sealed_head_digest));
  if (bound) bound = use->bind(4, std::string_view(record.live_head_digest));
  if (bound) bound = use->bind(5, std::string_view(record.previous_segment_digest));
  if (bound) bound = use->bind(6, as_stored(record.execution_count));
  if (bound) bound = use->bind(7, as_stored(record.journal_entry_count));
  if (bound) bound = use->bind(8, as_stored(record.pricing_row_count));
  if (bound) bound = use->bind(9, as_stored(record.file_bytes));
  if (bound) bound = use->bind(10, as_stored(record.generation));
  if (bound) bound = use->bind(11, std::string_view(record.signature));
  if (!bound) return bound;
  return use->run();
}

ProfileStatus create_owner_record_table(SqliteConnection& live, std::string_view table) {
  auto exists = price_table_exists(live, table);
  if (!exists) return Err{exists.error()};
  if (*exists) return Ok<ProfileError>();
  const std::string_view create = expected_table_sql(table);
  if (create.empty()) return profile_error(ProfileErrorKind::Database);
  return live.execute(create);
}

}  // namespace bw
