#pragma once
// The last verified replay of the price journal on the profile's own
// connection, kept so that the next replay reads only what changed.
//
// The rule, and why: a replay reads up to 64 MiB of phase cells, and every
// write of a road replays several times, so a change must cost what changed,
// not what is stored. A kept state is continued only while the connection's
// row change log (its hooks and statement trace) proves exactly which rows
// changed since: the same connection, no commit by another one (data
// version), the same schema cookie and installation key, no change outside
// the main database, no doubt (a row REPLACE removed, a row moved to
// another rowid), the connection's change count grown by exactly the rows
// the hook reported, and, for a state kept inside a write, no rollback
// (a savepoint's included) since and a commit seen once the write is over
// (a state kept outside one is undone by nothing the log does not name).
// Then only the execution rows changed since and the journal rows appended
// since are read, decoded and checked; the counts, the order, the chain's
// continuation and every agreement with the head are checked as a full
// replay checks them. Anything else (a journal row changed or removed, a
// row gone, a change the log no longer holds, any failure at all) runs the
// full replay, which alone says why a store is refused. A full replay runs
// at every open, once a kept state is kKeptStateInterval old, and on the
// idle tick's timer (see forget_price_replay_bases), so that what no hook can see (bytes changed
// in the file under the lock) is found there.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/installation_signer.h"
#include "profile/price_journal/tables/journal_chain.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

struct PriceReplayBase {
  // Where and when it was verified.
  std::uint64_t connection_serial = 0;
  std::int64_t data_version = 0;
  std::int64_t schema_version = 0;
  std::int64_t total_changes = 0;
  std::uint64_t change_number = 0;
  std::uint64_t rollbacks = 0;
  std::uint64_t commits = 0;
  std::uint64_t doubts = 0;
  bool inside_write = false;
  std::uint64_t epoch = 0;  // see forget_price_replay_bases
  // When the state was last read from every row: it is continued only for
  // a few minutes past that.
  std::chrono::steady_clock::time_point full_replay_at{};
  Ed25519PublicKey installation_key{};
  // What was verified: the executions in replay order with their rowids,
  // the journal's chain and each execution's digests from its envelopes.
  PriceExecutionList executions;
  // Beside each execution: its rowid, created_generation and cell bytes,
  // which give the table's counts without reading every row for them.
  struct RowFacts {
    std::int64_t rowid = 0;
    std::int64_t created_generation = 0;
    std::uint64_t cell_bytes = 0;
  };
  std::vector<RowFacts> rows;
  std::uint64_t journal_bytes = 0;
  JournalChain chain;
  std::map<std::string, PhaseDigests> expected;
};

// Reads the connection's marks into `base` (its verified contents set by
// the caller); false when the connection has no change log.
bool mark_price_replay_base(SqliteConnection& connection, PriceReplayBase& base);

// Kept with the connection (freed when it closes), replacing what it kept.
void keep_price_replay_base(SqliteConnection& connection, std::unique_ptr<PriceReplayBase> base);
// The state kept with this connection; it leaves the connection, so a
// continuation that fails leaves nothing behind to trust.
std::unique_ptr<PriceReplayBase> take_price_replay_base(SqliteConnection& connection);
// Every state kept so far, on any connection, is continued no more: the
// next replay of each reads every row. For anything that rewrites the
// tables wholesale (a rotation of the journal), and for a full replay at
// idle.
void forget_price_replay_bases();
// A state kept inside a write that has since ended in a commit, with no
// rollback between, belongs to a committed store: from now on a rollback
// (of a later write, whose changes the log names) no longer undoes it. A
// write that ended any other way leaves the state unsettled, and it is
// continued no more. Called wherever a replay or a load starts.
void settle_price_replay_base(SqliteConnection& connection);
// Kept inside a write that is over, and not settled by a commit.
bool price_replay_base_unsettled(SqliteConnection& connection, const PriceReplayBase& base);

}  // namespace bw
