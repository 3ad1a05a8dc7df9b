#pragma once
// Whether customer.sqlite3 is older than the nonce store its price journal
// is registered with: a copy put back after later Applies. Every listing
// update sent to the marketplace leaves a row in the nonce store naming its
// execution and its nonce, and the nonces of one key only grow; a row whose
// nonce is above the highest that the database's own executions hold, for
// an execution the database does not know, was sent after the database was
// last written. Nothing new is recorded for the check: it reads what both
// files already hold.
//
// The check needs an anchor: at least one execution of the live journal
// that was sent with the same key. It is left out once the journal was
// sealed into history (the live journal may then hold an execution carried
// over the seal, older than those sealed), when the nonce store is not the
// registered file or cannot be read, and before the first Apply.

#include <cstdint>
#include <optional>
#include <string>

#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

struct OlderDatabaseFinding {
  // Listing updates the nonce store records as sent after the last one the
  // database knows, each for an execution the database does not hold.
  std::uint64_t missing_changes = 0;
  // The newest time the database's live executions record (Unix seconds).
  std::uint64_t recorded_through = 0;
  friend bool operator==(const OlderDatabaseFinding&, const OlderDatabaseFinding&) = default;
};

// Nothing when the files agree or cannot be compared; a read of the
// profile that fails passes its failure on.
StorageResult<std::optional<OlderDatabaseFinding>> compare_database_with_nonce_store(ProfileHandle& handle);

// The owner's sentence: which file is older, since when, and what its
// history lacks.
std::string older_database_sentence(const OlderDatabaseFinding& finding);

// The open's refusal for a finding, as StorageError{Profile,
// RecoveryRequired} with `detail` kOlderThanNonceStore, `needed` the missing
// changes and `allowed` the time; and its sentence back (none for another
// error).
inline constexpr std::uint8_t kOlderThanNonceStore = 50;
StorageError older_database_refusal(const OlderDatabaseFinding& finding);
std::optional<std::string> older_database_refusal_sentence(const StorageError& error);

}  // namespace bw
