// The replay inside one read, from the cheapest proof that holds to a full
// decode of every row, and the entry points that open that read.

#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/price_journal/tables/price_replay_continuity.h"
#include "profile/price_journal/tables/price_replay_memo.h"
#include "profile/price_journal/tables/price_tables.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "profile/price_journal/tables/price_replay_base.h"
#include "profile/price_journal/tables/price_replay_fingerprint.h"
#include "profile/price_journal/tables/price_replay_frame.h"
#include "profile/price_journal/tables/price_table_rows.h"
#include "profile/price_journal/tables/price_tables_detail.h"
#include "profile/price_journal/tables/price_tables_sql.h"
#include "profile/price_journal/tables/verification_counters.h"

namespace bw {

using price_tables_detail::both_tables;
using price_tables_detail::check_head;
using price_tables_detail::checked_execution_counts;
using price_tables_detail::continue_from_base;
using price_tables_detail::Counts;
using price_tables_detail::decode_counted_rows;
using price_tables_detail::fail;
using price_tables_detail::keep_full_base;
using price_tables_detail::Kind;
using price_tables_detail::kRowBatch;
using price_tables_detail::prepared;
using price_tables_detail::read_counts;
using price_tables_detail::read_row;
using price_tables_detail::replay_in_one_pass;
using price_tables_detail::snapshot_verifier;
using price_tables_detail::verify_journal_into;

namespace {

// The read transaction of a replay that runs outside any transaction.
class ReadScope {
 public:
  explicit ReadScope(SqliteConnection& connection) : connection_(connection) {}
  ProfileStatus begin() {
    if (connection_.in_transaction()) return Ok<ProfileError>();
    BW_TRY_STATUS(connection_.execute("BEGIN DEFERRED"));
    owned_ = true;
    return Ok<ProfileError>();
  }
  ~ReadScope() {
    if (owned_ && connection_.in_transaction()) (void)connection_.execute("ROLLBACK");
  }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  SqliteConnection& connection_;
  bool owned_ = false;
};

// Whether the memo could ever hold the replay of a store with these
// counts. The fingerprint counts at least every cell's bytes (SQL's
// length() gives at most 32 more for a cell that is a number, which no
// stored cell is), and the memo keeps nothing that costs more than twice
// its bytes allow: past that, a lookup can only miss and an offer is
// always refused, so neither is worth reading and hashing every byte for.
bool memo_could_hold(const Counts& c) {
  constexpr std::uint64_t kCellsPerRow = 9;
  constexpr std::uint64_t kNumberSlack = 32;
  const std::uint64_t slack = c.rows * kCellsPerRow * kNumberSlack;
  return c.bytes <= slack || 2 * (c.bytes - slack) <= PriceReplayMemo::kMaxCost;
}

// The replay proper, inside its read; `continuity` may be null.
ProfileResult<PriceExecutionList> replay_in_read(SqliteConnection& connection, const PriceJournalSnapshot& snapshot,
                                                PriceReplayMemo& memo, PriceReplayContinuity* continuity) {
  bool executions = false;
  bool journal = false;
  BW_TRY(auto both, both_tables(connection, executions, journal));
  if (snapshot.head == nullptr) {
    if (executions || journal) return fail(Kind::Unsupported);
    return PriceExecutionList{};
  }
  if (!both) return fail(Kind::Corrupt);
  settle_price_replay_base(connection);
  // Unchanged input since the kept replay: its result, every check below
  // included, is what this replay would find again. Anything that cannot
  // be proven goes the whole way, in the usual order.
  std::optional<PriceReplayProof> proof;
  if (continuity != nullptr) {
    auto key = snapshot_verifier(snapshot);
    auto json = journal_head_json(*snapshot.head);
    if (key.ok() && json.ok()) {
      auto read = read_price_replay_proof(connection, snapshot.store_generation, std::move(*json), key->public_key());
      if (read.ok()) {
        if (auto kept = continuity->lookup(*read)) return std::move(*kept);
        proof = std::move(*read);
      }
    }
  }
  // What changed since the state last verified on this connection, when
  // that is proven (every check below included); otherwise every row.
  if (auto key = snapshot_verifier(snapshot); key.ok()) {
    if (auto continued = continue_from_base(connection, snapshot, *key)) {
      if (proof) continuity->keep(std::move(*proof), *continued);
      return std::move(*continued);
    }
  }
  // A store the memo could never hold: one pass over its rows checks what
  // the counts check while it decodes them. It answers only when every
  // check below held; anything else goes the whole way below, in the usual
  // order, so that the refusal is the one that order meets first.
  if (auto sizes = read_counts(connection, price_sql::kExecutionSizes, nullptr);
      sizes.ok() && !memo_could_hold(*sizes)) {
    if (auto key = snapshot_verifier(snapshot); key.ok()) {
      if (auto answered = replay_in_one_pass(connection, snapshot, *key)) {
        if (proof) continuity->keep(std::move(*proof), *answered);
        return std::move(*answered);
      }
    }
  }
  BW_TRY(auto counts, checked_execution_counts(connection, snapshot.store_generation));
  BW_TRY(auto verifier, snapshot_verifier(snapshot));
  BW_TRY_STATUS(check_head(*snapshot.head, verifier, snapshot.store_generation));
  BW_TRY(auto head_json, journal_head_json(*snapshot.head));
  std::optional<PriceReplayFingerprint> fingerprint;
  std::optional<PriceExecutionList> hit;
  // Every other replay reads each page from the file again: it is also
  // what finds bytes changed beneath the connection's cache.
  connection.release_memory();
  if (memo_could_hold(counts)) {
    BW_TRY(auto taken, price_replay_fingerprint(connection, head_json, verifier.public_key()));
    fingerprint = std::move(taken);
    hit = memo.lookup(fingerprint->key);
  }
  if (!hit) {
    // A record read before from exactly these bytes, by a write or an
    // earlier load, is not decoded again.
    PriceReplayFrame frame;
    // The counts were checked above, in this same read.
    std::vector<price_rows::RowDigests> digests;
    BW_TRY(auto loaded, decode_counted_rows(connection, verifier, &digests));
    JournalChain chain;
    std::map<std::string, PhaseDigests> expected;
    BW_TRY_STATUS(verify_journal_into(connection, snapshot, loaded, chain, expected, &digests));
    hit = PriceExecutionList(std::move(loaded));
    if (fingerprint) memo.offer(*fingerprint, *hit);
    keep_full_base(connection, verifier, *hit, std::move(chain), std::move(expected));
  }
  if (proof) continuity->keep(std::move(*proof), *hit);
  return std::move(*hit);
}

}  // namespace

ProfileResult<PriceExecutionList> verify_shared_price_journal_replay(SqliteConnection& connection,
                                                                     const PriceJournalSnapshot& snapshot,
                                                                     PriceReplayMemo& memo) {
  ReadScope scope(connection);
  BW_TRY_STATUS(scope.begin());
  return replay_in_read(connection, snapshot, memo, nullptr);
}

ProfileResult<std::vector<OpenPriceExecution>> verify_price_journal_replay(
    SqliteConnection& connection, const PriceJournalSnapshot& snapshot, PriceReplayMemo& memo) {
  BW_TRY(auto replayed, verify_shared_price_journal_replay(connection, snapshot, memo));
  return replayed.copy();
}

ProfileResult<PriceExecutionList> verify_price_journal_replay(SqliteConnection& connection,
                                                              const PriceJournalSnapshot& snapshot,
                                                              PriceReplayMemo& memo,
                                                              PriceReplayContinuity& continuity) {
  ReadScope scope(connection);
  BW_TRY_STATUS(scope.begin());
  return replay_in_read(connection, snapshot, memo, &continuity);
}

namespace {

// Whether the replay's order is the table's own, read in this same read.
ProfileResult<bool> replay_order_is_table_order(SqliteConnection& connection) {
  BW_TRY(auto s, prepared(connection, price_sql::kReplayOrder, 0));
  std::optional<std::int64_t> last;
  for (;;) {
    BW_TRY(auto step, s.step());
    if (!step) return true;
    BW_TRY(auto rowid, s.int64_column(0));
    if (last && rowid <= *last) return false;
    last = rowid;
  }
}

}  // namespace

namespace price_tables_detail {

// The rows decoded, once their counts have been checked in this read.
ProfileResult<std::vector<OpenPriceExecution>> decode_counted_rows(SqliteConnection& connection,
                                                                   const InstallationVerifier& verifier,
                                                                   std::vector<price_rows::RowDigests>* digests) {
  BW_TRY(auto table_order, replay_order_is_table_order(connection));
  BW_TRY(auto s, prepared(connection, table_order ? price_sql::kReplayRowsInTableOrder : price_sql::kReplayRows, 0));
  count_full_row_read();
  std::vector<OpenPriceExecution> out;
  // Read here in batches, checked on a few threads, merged in order: a
  // failed read counts after the rows before it, as in a row-by-row replay.
  std::vector<PriceExecutionRow> batch;
  for (bool more = true; more;) {
    batch.clear();
    std::optional<ProfileError> stopped;
    while (batch.size() < kRowBatch) {
      auto step = s.step();
      if (!step.ok()) {
        stopped = step.error();
        break;
      }
      if (!*step) break;
      auto row = read_row(s);
      if (!row.ok()) {
        stopped = row.error();
        break;
      }
      batch.push_back(std::move(row).value());
    }
    more = batch.size() == kRowBatch && !stopped;
    // Inside a write, a row already decoded from these very bytes is not
    // decoded again.
    for (auto& execution : price_rows::decode_framed_rows(batch, verifier, digests)) {
      BW_TRY(auto row, std::move(execution));
      out.push_back(std::move(row));
    }
    if (stopped) return Err{*stopped};
  }
  return out;
}

}  // namespace price_tables_detail

ProfileResult<OpenPriceExecution> find_replayed_execution(SqliteConnection& connection,
                                                          const PriceJournalSnapshot& snapshot,
                                                          std::string_view execution_id,
                                                          PriceReplayMemo& memo) {
  ReadScope scope(connection);
  BW_TRY_STATUS(scope.begin());
  // Only the one execution is copied out of the (possibly shared) list.
  BW_TRY(auto replay, replay_in_read(connection, snapshot, memo, nullptr));
  for (const OpenPriceExecution& e : replay) {
    if (e.execution_id() == execution_id) return e;
  }
  return fail(Kind::Missing);
}

}  // namespace bw
