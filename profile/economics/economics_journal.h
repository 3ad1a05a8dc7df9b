#pragma once
// The owner-economics journal table of customer.sqlite3: one signed,
// hash-chained event per row, named at its newest by the head the profile
// document holds. Appending checks the event against the document and the
// previous row and then re-checks the whole journal; every read replays and
// verifies the whole journal (through the process-wide memo of settled
// replays). Everything runs on the caller's connection and, for a write,
// inside the caller's transaction: nothing here commits or rolls back a
// write.

#include <cstdint>
#include <optional>
#include <string_view>

#include "profile/economics/economics_head.h"
#include "profile/economics/economics_records.h"
#include "profile/economics/economics_state.h"
#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw::economics {

// What the journal reads of the profile: the document's economics head and
// the store generation (during a write, the generation that write commits).
struct EconomicsSnapshot {
  std::optional<JournalHead> head;
  std::uint64_t generation = 0;
};

// The table's CREATE statement, exactly as the customer schema expects it.
std::string_view economics_events_table_sql();

ProfileResult<bool> economics_table_exists(SqliteConnection& db);

// Stores one signed event whose head `snapshot` already carries, inside the
// caller's write transaction: records verified, head and generation those of
// the snapshot (Binding), the table created with the first event (any other
// first sequence is Binding), the chain to the previous row (Conflict), the
// row inserted, then the whole journal checked again.
ProfileStatus append_economics_event(SqliteConnection& db, const EconomicsSnapshot& snapshot,
                                     const SignedEconomicsRecords& records,
                                     const InstallationVerifier& verifier);

// Every row in sequence order, checked and applied; the state of every rig.
ProfileResult<EconomicsState> replay_economics_events(SqliteConnection& db,
                                                      const EconomicsSnapshot& snapshot,
                                                      const InstallationVerifier& verifier);

// The same result through the memo. Outside a transaction it reads inside
// one deferred transaction of its own, which it rolls back.
ProfileResult<EconomicsState> complete_economics_replay(SqliteConnection& db,
                                                        const EconomicsSnapshot& snapshot,
                                                        const InstallationVerifier& verifier);

// complete_economics_replay's error alone.
ProfileStatus check_economics_journal(SqliteConnection& db, const EconomicsSnapshot& snapshot,
                                      const InstallationVerifier& verifier);

// One rig's state (none when the journal holds nothing of it); a rig id
// outside the one rig id rule is Binding.
ProfileResult<std::optional<RigEconomicsState>> economics_state_for_rig(
    SqliteConnection& db, const EconomicsSnapshot& snapshot, const InstallationVerifier& verifier,
    std::string_view rig_id);
ProfileResult<std::optional<RigEconomicsView>> rig_economics_view(
    SqliteConnection& db, const EconomicsSnapshot& snapshot, const InstallationVerifier& verifier,
    std::string_view rig_id);

}  // namespace bw::economics
