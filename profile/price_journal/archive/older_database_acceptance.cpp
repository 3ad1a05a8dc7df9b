#include "profile/price_journal/archive/older_database_acceptance.h"

#include "core/util/hex.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/archive/archive_table.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {
namespace {

using Record = OlderDatabaseAcceptance;
constexpr ArchiveField<Record> kColumns[] = {
    archive_field<&Record::number>("number"),
    archive_field<&Record::key_hash>("key_hash"),
    archive_field<&Record::accepted_through>("accepted_through"),
    archive_field<&Record::missing_changes>("missing_changes"),
    archive_field<&Record::recorded_through>("recorded_through"),
    archive_field<&Record::previous_acceptance_digest>("previous_acceptance_digest"),
    archive_field<&Record::generation>("generation"),
};
constexpr auto kFields = signed_fields(kColumns);
constexpr SignedRecordKind<Record> kKind{"velmorant.brackenway.journal-older-database-acceptance/v1", kFields,
                                         &Record::signature};

constexpr ArchiveTable<Record> kTable{
    kOlderDatabaseAcceptancesTable,
    "SELECT number,key_hash,accepted_through,missing_changes,recorded_through,previous_acceptance_digest,\n"
    "       generation,signature FROM bw_journal_older_database_acceptances ORDER BY number",
    "INSERT INTO bw_journal_older_database_acceptances VALUES(?1,?2,?3,?4,?5,?6,?7,?8)",
    kColumns,
    &Record::signature,
    /*unreadable_row_is_corrupt=*/true,
};

constexpr std::uint64_t kMaxStoredCount = std::uint64_t{1} << 53;

Err<ProfileError> corrupt() { return profile_error(ProfileErrorKind::Corrupt); }

ProfileStatus verify_acceptance(const Record& record, const InstallationVerifier& verifier) {
  if (record.number == 0 || record.number > kMaxArchiveRecordNumber || !is_digest_text(record.key_hash) ||
      record.accepted_through == 0 || record.accepted_through >= kMaxStoredCount || record.missing_changes == 0 ||
      record.missing_changes >= kMaxStoredCount || record.recorded_through >= kMaxStoredCount ||
      !is_digest_text(record.previous_acceptance_digest) || record.generation >= kMaxStoredCount) {
    return corrupt();
  }
  if (auto verified = kKind.verify_signature(record, verifier); !verified) return corrupt();
  return Ok<ProfileError>();
}

ProfileResult<std::string> last_digest(std::span<const Record> records) {
  if (records.empty()) return std::string(kEmptyJournalTail);
  return older_database_acceptance_digest(records.back());
}

// A record may follow one of a later generation: one copied in from another
// file of the profile, which the owner's own acceptance here continues.
bool continues(const Record& record, std::span<const Record> before, const std::string& previous_digest) {
  return record.number == before.size() + 1 && record.previous_acceptance_digest == previous_digest;
}

}  // namespace

ProfileResult<std::string> older_database_acceptance_digest(const OlderDatabaseAcceptance& record) {
  return kKind.chain_digest(record);
}

ProfileResult<std::vector<OlderDatabaseAcceptance>> read_older_database_acceptances(
    SqliteConnection& live, const InstallationVerifier& verifier) {
  return kTable.read_rows(live, [&](const Record& record, std::span<const Record> before) -> ProfileStatus {
    BW_TRY_STATUS(verify_acceptance(record, verifier));
    BW_TRY(auto previous, last_digest(before));
    if (!continues(record, before, previous)) return corrupt();
    return Ok<ProfileError>();
  });
}

ProfileResult<std::vector<OlderDatabaseAcceptance>> sign_older_database_acceptances(
    std::span<const OlderDatabaseAcceptance> earlier, std::span<const OlderDatabaseGiveUp> given_up,
    std::uint64_t recorded_through, std::uint64_t generation, const Ed25519KeyPair& key,
    const InstallationVerifier& verifier) {
  std::vector<Record> chain(earlier.begin(), earlier.end());
  std::vector<Record> made;
  for (const OlderDatabaseGiveUp& each : given_up) {
    BW_TRY(auto previous, last_digest(chain));
    Record record;
    record.number = static_cast<std::uint32_t>(chain.size() + 1);
    record.key_hash = each.key_hash;
    record.accepted_through = each.accepted_through;
    record.missing_changes = each.missing_changes;
    record.recorded_through = recorded_through;
    record.previous_acceptance_digest = std::move(previous);
    record.generation = generation;
    BW_TRY_STATUS(kKind.sign(record, key, verifier, verify_acceptance));
    chain.push_back(record);
    made.push_back(std::move(record));
  }
  return made;
}

ProfileStatus insert_older_database_acceptances(SqliteConnection& live, std::uint64_t generation,
                                                std::span<const OlderDatabaseAcceptance> records,
                                                const InstallationVerifier& verifier) {
  if (!live.in_transaction() || records.empty()) return profile_error(ProfileErrorKind::Database);
  BW_TRY(auto existing, read_older_database_acceptances(live, verifier));
  for (const Record& record : records) {
    BW_TRY(auto previous, last_digest(existing));
    if (record.generation != generation || !continues(record, existing, previous)) {
      return profile_error(ProfileErrorKind::Conflict);
    }
    BW_TRY_STATUS(verify_acceptance(record, verifier));
    BW_TRY_STATUS(kTable.insert(live, record));
    existing.push_back(record);
  }
  return Ok<ProfileError>();
}

}  // namespace bw
