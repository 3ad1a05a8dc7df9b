#include "profile/price_journal/archive/archive_removal_record.h"

#include "core/util/hex.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/price_journal/tables/price_tables.h"
#include "profile/signed_records/record_signing.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {
namespace {

using Record = ArchiveRemovalRecord;
constexpr SignedField<Record> kFields[] = {
    field<&Record::number>("number"),
    field<&Record::removed_through>("removed_through"),
    field<&Record::last_removed_digest>("last_removed_digest"),
    field<&Record::previous_removal_digest>("previous_removal_digest"),
    field<&Record::removed_bytes>("removed_bytes"),
    field<&Record::generation>("generation"),
};
constexpr SignedRecordKind<Record> kKind{"velmorant.brackenway.journal-archive-removal/v1", kFields,
                                         &Record::signature};

constexpr std::string_view kRowsSql =
    "SELECT number,removed_through,last_removed_digest,previous_removal_digest,removed_bytes,generation,signature\n"
    "       FROM bw_journal_archive_removals ORDER BY number";

constexpr std::string_view kInsertSql = "INSERT INTO bw_journal_archive_removals VALUES(?1,?2,?3,?4,?5,?6,?7)";

constexpr std::uint64_t kMaxStoredCount = std::uint64_t{1} << 53;

Err<ProfileError> corrupt() { return profile_error(ProfileErrorKind::Corrupt); }

ProfileResult<ArchiveRemovalRecord> read_row(const StatementUse& row) {
  ArchiveRemovalRecord record;
  auto number = row.count_column(0);
  auto through = row.count_column(1);
  if (!number || !through) return corrupt();
  if (*number == 0 || *number > kMaxArchiveRecordNumber || *through == 0 || *through > kMaxArchiveRecordNumber) {
    return corrupt();
  }
  record.number = static_cast<std::uint32_t>(*number);
  record.removed_through = static_cast<std::uint32_t>(*through);
  auto last = row.text_column(2);
  auto previous = row.text_column(3);
  auto bytes = row.count_column(4);
  auto generation = row.count_column(5);
  auto signature = row.text_column(6);
  if (!last || !previous || !bytes || !generation || !signature) return corrupt();
  record.last_removed_digest = std::move(*last);
  record.previous_removal_digest = std::move(*previous);
  record.removed_bytes = *bytes;
  record.generation = *generation;
  record.signature = std::move(*signature);
  return record;
}

// The checks of one removal against the segment records and the removal
// before it.
bool continues(const ArchiveRemovalRecord& record, std::span<const ArchiveSegmentRecord> segments,
               const ArchiveRemovalRecord* previous, const std::string& previous_digest) {
  const std::uint32_t from = previous ? previous->removed_through : 0;
  if (record.number != (previous ? previous->number + 1 : 1)) return false;
  if (record.previous_removal_digest != previous_digest) return false;
  // Oldest first, at least one more, and never the newest segment.
  if (record.removed_through <= from || record.removed_through >= segments.size()) return false;
  if (previous && record.generation <= previous->generation) return false;
  const ArchiveSegmentRecord& last = segments[record.removed_through - 1];
  if (record.last_removed_digest != last.segment_digest || record.generation <= last.generation) return false;
  std::uint64_t bytes = 0;
  for (std::uint32_t n = from; n < record.removed_through; ++n) bytes += segments[n].file_bytes;
  return bytes == record.removed_bytes;
}

}  // namespace

ProfileResult<std::string> removal_record_digest(const ArchiveRemovalRecord& record) {
  return kKind.chain_digest(record);
}

ProfileStatus verify_archive_removal(const ArchiveRemovalRecord& record, const InstallationVerifier& verifier) {
  if (record.number == 0 || record.number > kMaxArchiveRecordNumber || record.removed_through == 0 ||
      record.removed_through > kMaxArchiveRecordNumber || !is_digest_text(record.last_removed_digest) ||
      !is_digest_text(record.previous_removal_digest) || record.removed_bytes >= kMaxStoredCount ||
      record.generation >= kMaxStoredCount) {
    return corrupt();
  }
  if (auto verified = kKind.verify_signature(record, verifier); !verified) return corrupt();
  return Ok<ProfileError>();
}

ProfileStatus sign_archive_removal(ArchiveRemovalRecord& record, const Ed25519KeyPair& key,
                                   const InstallationVerifier& verifier) {
  return kKind.sign(record, key, verifier, verify_archive_removal);
}

ProfileResult<std::vector<ArchiveRemovalRecord>> read_archive_removals(SqliteConnection& live,
                                                                      std::span<const ArchiveSegmentRecord> segments,
                                                                      const InstallationVerifier& verifier) {
  std::vector<ArchiveRemovalRecord> removals;
  auto exists = price_table_exists(live, kArchiveRemovalsTable);
  if (!exists) return Err{exists.error()};
  if (!*exists) return removals;
  auto use = live.statement(kRowsSql);
  if (!use) return Err{use.error()};
  std::string previous(kEmptyJournalTail);
  for (;;) {
    auto more = use->step();
    if (!more) return Err{more.error()};
    if (!*more) break;
    auto record = read_row(*use);
    if (!record) return Err{record.error()};
    if (auto verified = verify_archive_removal(*record, verifier); !verified) return Err{verified.error()};
    if (!continues(*record, segments, removals.empty() ? nullptr : &removals.back(), previous)) return corrupt();
    auto digest = removal_record_digest(*record);
    if (!digest) return Err{digest.error()};
    previous = std::move(*digest);
    removals.push_back(std::move(*record));
  }
  return removals;
}

std::uint32_t removed_through(std::span<const ArchiveRemovalRecord> removals) {
  return removals.empty() ? 0 : removals.back().removed_through;
}

ProfileResult<ArchiveRemovalRecord> next_archive_removal(std::span<const ArchiveSegmentRecord> segments,
                                                         std::span<const ArchiveRemovalRecord> removals,
                                                         std::uint32_t through, std::uint64_t generation) {
  const std::uint32_t from = removed_through(removals);
  if (through <= from || through >= segments.size()) return profile_error(ProfileErrorKind::Conflict);
  ArchiveRemovalRecord record;
  record.number = static_cast<std::uint32_t>(removals.size() + 1);
  record.removed_through = through;
  record.last_removed_digest = segments[through - 1].segment_digest;
  if (removals.empty()) {
    record.previous_removal_digest = std::string(kEmptyJournalTail);
  } else {
    auto digest = removal_record_digest(removals.back());
    if (!digest) return Err{digest.error()};
    record.previous_removal_digest = std::move(*digest);
  }
  for (std::uint32_t n = from; n < through; ++n) record.removed_bytes += segments[n].file_bytes;
  record.generation = generation;
  return record;
}

ProfileStatus insert_archive_removal(SqliteConnection& live, std::uint64_t generation,
                                     const ArchiveRemovalRecord& record, const InstallationVerifier& verifier) {
  if (!live.in_transaction()) return profile_error(ProfileErrorKind::Database);
  auto segments = read_archive_records(live, verifier);
  if (!segments) return Err{segments.error()};
  auto existing = read_archive_removals(live, *segments, verifier);
  if (!existing) return Err{existing.error()};
  std::string previous(kEmptyJournalTail);
  if (!existing->empty()) {
    auto digest = removal_record_digest(existing->back());
    if (!digest) return Err{digest.error()};
    previous = std::move(*digest);
  }
  if (record.generation != generation ||
      !continues(record, *segments, existing->empty() ? nullptr : &existing->back(), previous)) {
    return profile_error(ProfileErrorKind::Conflict);
  }
  if (auto verified = verify_archive_removal(record, verifier); !verified) return verified;
  if (auto created = create_owner_record_table(live, kArchiveRemovalsTable); !created) return created;
  auto use = live.statement(kInsertSql);
  if (!use) return Err{use.error()};
  auto bound = use->bind_all(static_cast<std::int64_t>(record.number), static_cast<std::int64_t>(record.removed_through),
                             std::string_view(record.last_removed_digest),
                             std::string_view(record.previous_removal_digest),
                             static_cast<std::int64_t>(record.removed_bytes),
                             static_cast<std::int64_t>(record.generation), std::string_view(record.signature));
  if (!bound) return bound;
  return use->run();
}

}  // namespace bw
