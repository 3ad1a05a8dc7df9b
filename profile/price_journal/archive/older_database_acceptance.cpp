/*
 * Keeps a numbered chain of signed records in one table: reads and verifies it, signs further
 * records onto it, and inserts them. One column list decides both what is signed and how a row is
 * read and bound, so these agree on field order. Each path runs verify_acceptance on a record by
 * itself; reading and inserting also check its place after the rows before it. New records are
 * signed against an in-memory copy of the chain, and the insert checks them again against the
 * chain as stored by then.
 */
#include "profile/price_journal/archive/older_database_acceptance.h"

#include "core/util/hex.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/archive/archive_table.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {
namespace {

using AcceptanceRecord = OlderDatabaseAcceptance;
// A field's position here is its column in the SELECT below, and that position plus one its
// parameter in the INSERT: generation is column 6 and ?7. The signature is not listed because it
// cannot sign itself; it follows as column 7 and ?8.
constexpr ArchiveField<AcceptanceRecord> kAcceptanceColumns[] = {
    archive_field<&AcceptanceRecord::number>("number"),
    archive_field<&AcceptanceRecord::key_hash>("key_hash"),
    archive_field<&AcceptanceRecord::accepted_through>("accepted_through"),
    archive_field<&AcceptanceRecord::missing_changes>("missing_changes"),
    archive_field<&AcceptanceRecord::recorded_through>("recorded_through"),
    archive_field<&AcceptanceRecord::previous_acceptance_digest>("previous_acceptance_digest"),
    archive_field<&AcceptanceRecord::generation>("generation"),
};
constexpr auto kAcceptanceFields = signed_fields(kAcceptanceColumns);
constexpr SignedRecordKind<AcceptanceRecord> kAcceptanceKind{
    "velmorant.brackenway.journal-older-database-acceptance/v1", kAcceptanceFields, &AcceptanceRecord::signature};

constexpr ArchiveTable<AcceptanceRecord> kAcceptanceTable{
    kOlderDatabaseAcceptancesTable,
    "SELECT number,key_hash,accepted_through,missing_changes,recorded_through,previous_acceptance_digest,\n"
    "       generation,signature FROM bw_journal_older_database_acceptances ORDER BY number",
    "INSERT INTO bw_journal_older_database_acceptances VALUES(?1,?2,?3,?4,?5,?6,?7,?8)",
    kAcceptanceColumns,
    &AcceptanceRecord::signature,
    /*unreadable_row_is_corrupt=*/true,
};

// Ranges and digest texts are checked before the signature, and a failure of either kind comes
// back as Corrupt. The record number may equal its maximum, while the stored counts must stay
// below theirs; only recorded_through and generation may be 0.
ProfileStatus verify_acceptance(const AcceptanceRecord& record, const InstallationVerifier& verifier) {
  if (record.number == 0 || record.number > kMaxArchiveRecordNumber || !is_digest_text(record.key_hash) ||
      record.accepted_through == 0 || record.accepted_through >= kMaxArchiveStoredCount ||
      record.missing_changes == 0 || record.missing_changes >= kMaxArchiveStoredCount ||
      record.recorded_through >= kMaxArchiveStoredCount || !is_digest_text(record.previous_acceptance_digest) ||
      record.generation >= kMaxArchiveStoredCount) {
    return profile_corrupt();
  }
  if (auto verified = kAcceptanceKind.verify_signature(record, verifier); !verified) return profile_corrupt();
  return Ok<ProfileError>();
}

ProfileResult<std::string> last_acceptance_digest(std::span<const AcceptanceRecord> records) {
  // The first record has no predecessor, so it is chained to this fixed text instead of a digest.
  if (records.empty()) return std::string(kEmptyJournalTail);
  return older_database_acceptance_digest(records.back());
}

// A record may follow one of a later generation: one copied in from another
// file of the profile, which the owner's own acceptance here continues.
bool acceptance_continues(const AcceptanceRecord& record, std::span<const AcceptanceRecord> before,
                          const std::string& previous_digest) {
  // With two records before it only number 3 fits, so a gap, a duplicate or a reordered row breaks
  // the chain.
  return record.number == before.size() + 1 && record.previous_acceptance_digest == previous_digest;
}

}  // namespace

ProfileResult<std::string> older_database_acceptance_digest(const OlderDatabaseAcceptance& record) {
  return kAcceptanceKind.chain_digest(record);
}

ProfileResult<std::vector<OlderDatabaseAcceptance>> read_older_database_acceptances(
    SqliteConnection& live, const InstallationVerifier& verifier) {
  return kAcceptanceTable.read_rows(
      live, [&](const AcceptanceRecord& record, std::span<const AcceptanceRecord> before) -> ProfileStatus {
        BW_TRY_STATUS(verify_acceptance(record, verifier));
        BW_TRY(auto previous, last_acceptance_digest(before));
        if (!acceptance_continues(record, before, previous)) return profile_corrupt();
        return Ok<ProfileError>();
      });
}

ProfileResult<std::vector<OlderDatabaseAcceptance>> sign_older_database_acceptances(
    std::span<const OlderDatabaseAcceptance> earlier, std::span<const OlderDatabaseGiveUp> given_up,
    std::uint64_t recorded_through, std::uint64_t generation, const Ed25519KeyPair& key,
    const InstallationVerifier& verifier) {
  // The copy grows with each new record so the next one can be numbered and chained after it;
  // `made` holds only the new ones. After two earlier records, two keys given up become numbers 3
  // and 4.
  std::vector<AcceptanceRecord> chain(earlier.begin(), earlier.end());
  std::vector<AcceptanceRecord> made;
  for (const OlderDatabaseGiveUp& each : given_up) {
    BW_TRY(auto previous, last_acceptance_digest(chain));
    AcceptanceRecord record;
    record.number = static_cast<std::uint32_t>(chain.size() + 1);
    record.key_hash = each.key_hash;
    record.accepted_through = each.accepted_through;
    record.missing_changes = each.missing_changes;
    record.recorded_through = recorded_through;
    record.previous_acceptance_digest = std::move(previous);
    record.generation = generation;
    // Every signed field must be set by now. The record joins the chain only once signed, so its
    // successor's digest is taken from the finished record.
    BW_TRY_STATUS(kAcceptanceKind.sign(record, key, verifier, verify_acceptance));
    chain.push_back(record);
    made.push_back(std::move(record));
  }
  return made;
}

ProfileStatus insert_older_database_acceptances(SqliteConnection& live, std::uint64_t generation,
                                                std::span<const OlderDatabaseAcceptance> records,
                                                const InstallationVerifier& verifier) {
  // An empty list is refused too, although signing with nothing given up returns one.
  if (!live.in_transaction() || records.empty()) return profile_error(ProfileErrorKind::Database);
  // Read again inside the transaction: records signed against a chain that has since grown no
  // longer continue it and end in Conflict.
  BW_TRY(auto existing, read_older_database_acceptances(live, verifier));
  for (const AcceptanceRecord& record : records) {
    BW_TRY(auto previous, last_acceptance_digest(existing));
    if (record.generation != generation || !acceptance_continues(record, existing, previous)) {
      return profile_conflict();
    }
    BW_TRY_STATUS(verify_acceptance(record, verifier));
    BW_TRY_STATUS(kAcceptanceTable.insert(live, record));
    // The next record of the batch is checked against this one. If it fails, the rows already
    // inserted stay until the caller rolls back.
    existing.push_back(record);
  }
  return Ok<ProfileError>();
}

}  // namespace bw
