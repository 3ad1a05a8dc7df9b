#pragma once
// The provider-context tables of customer.sqlite3: the one pending record of
// the collection under way, and the history of completed records. A
// completion moves the collection into the history and removes its pending
// row in the same transaction; a retired collection may still receive its
// receipt later, as a further history row. The history keeps its newest 128
// rows within 8,388,608 record bytes (the pending row included).
//
// Every routine runs on the customer connection inside the caller's
// transaction (a mutation's or the loader's read), so a failure leaves the
// rollback to the caller, table creation included.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profile/profile_error.h"
#include "profile/side_records/context_completed.h"
#include "profile/side_records/context_pending.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

inline constexpr std::uint64_t kMaxContextHistoryRows = 128;
inline constexpr std::uint64_t kMaxContextRecordBytes = 8'388'608;

// What these routines need of the loaded profile.
struct ContextJournalProfile {
  std::uint64_t generation = 0;  // the store's; in a mutation, the one it commits
  IdentityBinding identity;      // of the verified profile document
  std::string issuer;            // the issuer of the saved collect records' challenges
};

// Whether the pending table exists (the three objects are made together).
ProfileResult<bool> context_tables_exist(SqliteConnection& connection);

// Success for absent tables. Corrupt unless there are at most one pending
// row (id 1) and 128 history rows, each of the right types, with generations
// from 1 to `generation` and records of 1 to 528,384 (pending) or 2,097,152
// (history) bytes, all records together at most 8,388,608 bytes.
ProfileStatus check_context_tables(SqliteConnection& connection, std::uint64_t generation);

// The stored pending record, read and verified; none when the tables or the
// row are absent. The table check's kind, the reader's kind, and Binding for
// a row filed under another request id than its saved collect record's.
ProfileResult<std::optional<ContextPending>> read_context_pending(
    SqliteConnection& connection, const ContextJournalProfile& profile);

// Stores the pending record of a new collection (creating the tables on
// first use): its kind when it does not verify, Pending while another
// collection is pending (that row stays as it is), Conflict for a request id
// already in the history. Then trims the history.
ProfileStatus insert_context_pending(SqliteConnection& connection,
                                     const ContextJournalProfile& profile,
                                     const ContextPending& pending);

// Adds a completed record to the history. For the stored pending record it
// is the collection's completion, and the pending row is deleted; a receipt
// for a collection already retired in the history is a late receipt and
// leaves the pending table as it is; anything else is Binding. Then trims
// the history.
ProfileStatus commit_context_history(SqliteConnection& connection,
                                     const ContextJournalProfile& profile,
                                     const ContextCompleted& completed);

// The history in commit order, every record read and verified; empty when
// the tables are absent.
ProfileResult<std::vector<ContextCompleted>> list_context_history(
    SqliteConnection& connection, const ContextJournalProfile& profile);

// Deletes the oldest history rows while there are more than 128 or the
// records of both tables pass 8,388,608 bytes; Overflow when no history row
// is left to delete and they still do.
ProfileStatus trim_context_history(SqliteConnection& connection);

}  // namespace bw
