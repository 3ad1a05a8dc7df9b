#pragma once
// Customer stores whose price journal holds many distinct terminal listing
// executions, for the benchmarks of loads and writes at size, the fuzz
// targets that replay whole roads, and the finished exchanges of the
// demonstration's sealed history (sealed_history_profile.h). Each
// execution is a whole listing road of its own id (its permit, claim and
// settlement signed for that id) ending settled; its phases and journal
// rows are signed as the road signs them and written straight through the
// table statements inside the caller's transaction, which is far faster
// than one profile write per phase.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/protect/user_protection.h"
#include "profile/price_journal/head/journal_head.h"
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

// Whose exchanges are appended and when they were asked for: the rigs in
// turn, the first issued at `first_issued_at` and each next one
// `seconds_apart` later. Without rigs, the record tests' own rig and time.
struct ExchangeRows {
  std::vector<std::string> rig_ids;
  std::uint64_t first_issued_at = 0;
  std::uint64_t seconds_apart = 0;
};

// Appends `n` finished pricing exchanges of the test installation (signed
// recommend requests of ids "<prefix>-0000000000", ..., each completed by
// its signed reply) to bw_native_pricing at store generation `generation`,
// through the table's own insert and completion, which keep its anchor.
// Inside the caller's transaction; empty on success, else what failed.
std::string append_pricing_exchanges(SqliteConnection& db, std::uint64_t n, const std::string& prefix,
                                     std::uint64_t generation, const ExchangeRows& rows = {});

struct TerminalJournalStore {
  std::uint64_t executions = 0;
  std::uint64_t generation = 0;
  std::string error;  // empty when the store was made
};

// A whole customer.sqlite3 in `folder`: the earlier schema, a profile row of
// the test installation whose custody blob `protection` protects, the
// automation tables, the price journal started, then `n` terminal
// executions and `pricing_rows` finished pricing exchanges, all committed in
// one transaction.
TerminalJournalStore make_terminal_journal_store(const std::string& folder, std::uint64_t n,
                                                 const UserProtection& protection,
                                                 TerminalForm form = TerminalForm::Settled,
                                                 std::uint64_t pricing_rows = 0);

// The largest store of settled executions the 64 MiB of phase cells keep
// live with room left for a few more whole Apply roads (about 42 KB of cells
// each, and the 65 KB an attempted road may take): 1,550 executions, 65.8 MB.
inline constexpr std::uint64_t kLargestLiveSettled = 1'550;

}  // namespace bw::bench_fixture
