#pragma once
// Whether customer.sqlite3 is older than the nonce store its price journal
// is registered with: a copy put back after later Applies. Every listing
// update sent to the marketplace leaves a row in the nonce store naming its
// execution, its nonce and the journal that sent it, and the nonces of one
// key only grow; a row of this journal whose nonce is above the highest that
// the database's own executions hold, for an execution the database does not
// know, was sent after the database was last written.
//
// The nonce store is shared by every profile made in the data folder, so a
// send another journal made never counts. A send recorded before sends named
// their journal counts as this journal's: an older database is then held for
// the owner's word rather than trusted silently, and one press goes on.
//
// The check needs an anchor: at least one execution of the live journal
// that was sent with the same key, or an earlier acceptance for that key.
// It is left out once the journal was sealed into history (the live journal
// may then hold an execution carried over the seal, older than those
// sealed) and before the first Apply. A nonce store that is not the
// registered file or cannot be read says nothing either way: the open holds
// pricing and says so, until the profile is opened again with it readable.
//
// The open goes on with pricing held; the owner either puts back the file
// written last or accepts this one, which a signed record in the database
// keeps, so the next open does not hold it again. A record counts only for
// the file it was made for: committed at a generation this file reached,
// giving up exactly the sends this file lacks. One copied into another file
// (still older, say) is passed over, and that file is held for all it lacks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profile/price_journal/archive/older_database_acceptance.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;
struct ProfileState;

struct OlderDatabaseFinding {
  // Listing updates the nonce store records as sent by this journal after
  // the last one the database knows, each for an execution the database
  // does not hold.
  std::uint64_t missing_changes = 0;
  // The newest time the database's live executions record (Unix seconds).
  std::uint64_t recorded_through = 0;
  // The same per credential key, with the newest nonce missing: what an
  // acceptance gives up.
  std::vector<OlderDatabaseGiveUp> keys;
  // The registered nonce store's path when it could not be read: nothing is
  // known of what the history lacks (the counts are 0), and nothing can be
  // accepted. Empty when it was read.
  std::string unread_nonce_store;
  friend bool operator==(const OlderDatabaseFinding&, const OlderDatabaseFinding&) = default;
};

// Nothing when the files agree or cannot be compared; a read of the
// profile that fails passes its failure on.
StorageResult<std::optional<OlderDatabaseFinding>> compare_database_with_nonce_store(ProfileHandle& handle);

// The owner's sentence: which file is older, since when, what its history
// lacks, that pricing is held, and the two ways on.
std::string older_database_sentence(const OlderDatabaseFinding& finding);
// The label of the one action that accepts it; empty when there is nothing
// to accept (the nonce store was not read).
std::string older_database_accept_text(std::uint64_t missing_changes);
std::string older_database_accept_text(const OlderDatabaseFinding& finding);
// What the status line says once it was accepted.
std::string older_database_accepted_sentence(const OlderDatabaseFinding& accepted);

// What History says of each acceptance of this file: the sends it lacks,
// when the nonce store's nonces say they were made, and why. While the
// nonce store cannot be read, one note that the records are not checked.
// None when nothing was accepted or the records cannot be read (the open's
// check refuses such records).
std::vector<std::string> older_database_history_notes(ProfileHandle& handle);

// The time (Unix seconds, from its nonce) of the newest listing update this
// journal sent that the database does not hold, accepted or not: this file
// is older than that send, so its own controller records may end before
// the lease that send was made under. Nothing when the database holds
// every send or the files cannot be compared.
StorageResult<std::optional<std::uint64_t>> newest_send_the_database_lacks(ProfileHandle& handle);

// The owner accepts the database as it is, at `expected_generation`, for
// the `expected_missing` sends the owner was shown: one signed record per
// key, committed in one write. Conflict when the profile moved on, the
// database is no longer older, the nonce store was not read or the count
// differs from the one shown.
StorageResult<ProfileState> accept_older_database(ProfileHandle& handle, std::uint64_t expected_generation,
                                                  std::uint64_t expected_missing);

}  // namespace bw
