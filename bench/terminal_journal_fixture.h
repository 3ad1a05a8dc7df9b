#pragma once
// Customer stores whose price journal holds many distinct terminal listing
// executions, for the benchmarks of loads and writes at size. Each
// execution is a whole listing road of its own id (its permit, claim and
// settlement signed for that id) ending settled; its phases and journal
// rows are signed as the road signs them and written straight through the
// table statements inside the caller's transaction, which is far faster
// than one profile write per phase.

#include <cstdint>
#include <string>

#include "platform/protect/user_protection.h"
#include "profile/price_journal_head/journal_head.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw::bench_fixture {

// How each execution ends. Listing executions: settled after all nine
// phases (about 42 KB of phase cells), or not sent right after the prepared
// phase (prepared, the not-sent claim start, the terminal; about 28 KB).
// Neither lets 4,096 fit the 64 MiB of phase cells; a provider-price
// authority ended not sent, a few KB, does.
enum class TerminalForm : std::uint8_t { Settled, NotSent, AuthorityNotSent };

// The bytes one complete execution stores: its phase cells (what the
// 64 MiB limit counts) and its journal rows.
struct ExecutionSize {
  std::uint64_t cell_bytes = 0;
  std::uint64_t journal_bytes = 0;
};
const ExecutionSize& complete_execution_size(TerminalForm form = TerminalForm::Settled);

// Appends `n` terminal executions of ids "<prefix>-000000", ... after
// `head`, one store generation per phase from `generation` + 1 on. Updates
// `head` and `generation` to the last entry's. Empty on success, else what
// failed (the caller rolls back).
std::string append_terminal_executions(SqliteConnection& db, std::uint64_t n, const std::string& prefix,
                                       JournalHead& head, std::uint64_t& generation,
                                       TerminalForm form = TerminalForm::Settled);

struct TerminalJournalStore {
  std::uint64_t executions = 0;
  std::uint64_t generation = 0;
  std::string error;  // empty when the store was made
};

// A whole customer.sqlite3 in `folder`: the earlier schema, a profile row of
// the test installation whose custody blob `protection` protects, the
// automation tables, the price journal started, then `n` terminal
// executions, all committed in one transaction.
TerminalJournalStore make_terminal_journal_store(const std::string& folder, std::uint64_t n,
                                                 const UserProtection& protection,
                                                 TerminalForm form = TerminalForm::Settled);

}  // namespace bw::bench_fixture
