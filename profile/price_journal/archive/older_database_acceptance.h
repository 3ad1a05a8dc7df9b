#pragma once
// The signed record that the owner chose to go on with a customer.sqlite3
// older than the nonce store: the listing updates the nonce store records
// as sent with one credential key, up to and including the nonce named, stay
// out of this profile's history, and the open no longer holds pricing for
// them. Records go in bw_journal_older_database_acceptances (created by the
// first one; a profile without it has accepted nothing), are written once,
// numbered 1, 2, ... and each is chained to the digest of the one before.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/installation_signer.h"
#include "profile/profile_error.h"
#include "profile/signed_records/installation_verifier.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

inline constexpr std::string_view kOlderDatabaseAcceptancesTable = "bw_journal_older_database_acceptances";

struct OlderDatabaseAcceptance {
  std::uint32_t number = 0;
  std::string key_hash;                // the credential key the sends were made with (64 lowercase hex)
  std::uint64_t accepted_through = 0;  // the newest nonce given up
  std::uint64_t missing_changes = 0;   // how many sends of that key the history lacked
  std::uint64_t recorded_through = 0;  // where the database's price history ended (Unix seconds)
  // older_database_acceptance_digest of the record before (64 "0" for the first).
  std::string previous_acceptance_digest;
  std::uint64_t generation = 0;  // the generation it committed at
  std::string signature;

  friend bool operator==(const OlderDatabaseAcceptance&, const OlderDatabaseAcceptance&) = default;
};

// What one acceptance gives up for one key, before it is numbered and signed.
struct OlderDatabaseGiveUp {
  std::string key_hash;
  std::uint64_t accepted_through = 0;
  std::uint64_t missing_changes = 0;
  friend bool operator==(const OlderDatabaseGiveUp&, const OlderDatabaseGiveUp&) = default;
};

ProfileResult<std::string> older_database_acceptance_digest(const OlderDatabaseAcceptance& record);

// Every record oldest first, verified and chained (the records of one
// acceptance share their generation). Corrupt otherwise. Whether a record
// describes this database is the older-database check's to say.
ProfileResult<std::vector<OlderDatabaseAcceptance>> read_older_database_acceptances(
    SqliteConnection& live, const InstallationVerifier& verifier);

// The records of one acceptance after `earlier`, one per key, numbered and
// chained, each signed and verified.
ProfileResult<std::vector<OlderDatabaseAcceptance>> sign_older_database_acceptances(
    std::span<const OlderDatabaseAcceptance> earlier, std::span<const OlderDatabaseGiveUp> given_up,
    std::uint64_t recorded_through, std::uint64_t generation, const Ed25519KeyPair& key,
    const InstallationVerifier& verifier);

// Inside the caller's transaction at the committing `generation`: creates
// the table when absent and inserts the records, which must continue the
// chain (Conflict otherwise).
ProfileStatus insert_older_database_acceptances(SqliteConnection& live, std::uint64_t generation,
                                                std::span<const OlderDatabaseAcceptance> records,
                                                const InstallationVerifier& verifier);

}  // namespace bw
