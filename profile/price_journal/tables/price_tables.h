#pragma once
// The provider price execution tables: one row per execution with one
// write-once cell per phase, and the hash-chained journal of signed entries
// that announce each written cell. Creation, the append of one phase, and the
// replay that checks both tables against the signed journal head on every
// load and at the end of every change.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/price_journal/head/price_execution_append.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/price_journal/tables/price_tables.h"
#include "profile/profile_error.h"

namespace bw {

class PriceExecutionList;
class PriceReplayContinuity;
class PriceReplayMemo;
class SqliteConnection;
// Declared here as well as beside the memo, so that the default arguments
// below need not bring in the memo and the execution list it holds.
PriceReplayMemo& process_price_replay_memo();

// What the table code needs of the profile being read or committed: the
// store generation (inside a change already raised by one), the document's
// provider price journal head (null when it has none) and its installation
// identity.
struct PriceJournalSnapshot {
  std::uint64_t store_generation = 0;
  const JournalHead* head = nullptr;
  const IdentityBinding* identity = nullptr;
};

ProfileResult<bool> price_table_exists(SqliteConnection& connection, std::string_view table);

// At most 4,096 well-typed execution rows with created_generation from 1 to
// the store generation, at most 64 MiB of phase cells; Corrupt otherwise
// (no write can leave more behind: each change is replayed before it
// commits).
ProfileStatus check_price_execution_counts(SqliteConnection& connection,
                                           std::uint64_t store_generation);

// The head as the document stores it; Corrupt when it cannot be written.
ProfileResult<std::string> journal_head_json(const JournalHead& head);

// Both writers run only inside the transaction of the change that carries
// them (Database otherwise), which rolls back whatever a failure left.

// Creates both tables for a profile whose document has just received its
// first, empty journal head.
ProfileStatus create_price_execution_tables(SqliteConnection& connection,
                                            const PriceJournalSnapshot& snapshot,
                                            const JournalHead& new_head);

// Writes one phase and its journal entry, then replays the whole store. A
// `prepared` phase already stored with the same bytes succeeds without
// writing. A write that would pass a lifetime limit (4,096 executions,
// 36,864 journal entries, 64 MiB of phase cells) is refused with
// LimitReached before anything is written.
ProfileStatus append_price_execution_phase(SqliteConnection& connection,
                                           const PriceJournalSnapshot& snapshot,
                                           const PriceExecutionAppend& append,
                                           PriceReplayMemo& memo = process_price_replay_memo());

// Every execution, in created_generation, execution_id order, after both
// tables and the journal have been checked against the head. Runs in one
// read transaction of its own when the connection has none open.
ProfileResult<std::vector<OpenPriceExecution>> verify_price_journal_replay(
    SqliteConnection& connection, const PriceJournalSnapshot& snapshot,
    PriceReplayMemo& memo = process_price_replay_memo());
// The same list shared with the memo (and the connection's kept state), not
// copied.
ProfileResult<PriceExecutionList> verify_shared_price_journal_replay(
    SqliteConnection& connection, const PriceJournalSnapshot& snapshot,
    PriceReplayMemo& memo = process_price_replay_memo());
// The same, answered from `continuity` when its proof shows the input
// unchanged since the replay it keeps; a full replay is kept there. The
// list is shared with the continuity and the memo, never copied.
ProfileResult<PriceExecutionList> verify_price_journal_replay(SqliteConnection& connection,
                                                              const PriceJournalSnapshot& snapshot,
                                                              PriceReplayMemo& memo,
                                                              PriceReplayContinuity& continuity);

// The rows decoded and evaluated; the first failing row fails the load.
// Rows proven unchanged are shared with the connection's kept state.
ProfileResult<PriceExecutionList> load_price_executions(SqliteConnection& connection,
                                                        const PriceJournalSnapshot& snapshot);

// The replayed execution with exactly this id; Missing when there is none.
ProfileResult<OpenPriceExecution> find_replayed_execution(
    SqliteConnection& connection, const PriceJournalSnapshot& snapshot,
    std::string_view execution_id, PriceReplayMemo& memo = process_price_replay_memo());

}  // namespace bw
