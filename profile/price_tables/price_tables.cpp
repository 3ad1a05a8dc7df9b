#include "profile/price_tables/price_tables.h"

#include <sqlite3.h>

#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <algorithm>
#include <deque>
#include <set>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "core/util/hex.h"
#include "profile/price_execution/execution_views.h"
#include "profile/price_tables/journal_chain.h"
#include "profile/price_tables/check_pipeline.h"
#include "profile/price_tables/parallel_checks.h"
#include "profile/price_tables/price_replay_base.h"
#include "profile/price_tables/price_replay_fingerprint.h"
#include "profile/price_tables/verification_counters.h"
#include "profile/price_tables/price_replay_frame.h"
#include "profile/price_tables/price_table_rows.h"
#include "profile/price_tables/price_tables_sql.h"
#include "profile/price_tables/road_room.h"
#include "profile/common/listed_schema.h"
#include "profile/signed_records/installation_verifier.h"

namespace bw {

namespace {

using Kind = ProfileErrorKind;

Err<ProfileError> fail(Kind kind) { return profile_error(kind); }

ProfileResult<InstallationVerifier> snapshot_verifier(const PriceJournalSnapshot& snapshot) {
  if (snapshot.identity == nullptr) return fail(Kind::Binding);
  return load_installation_verifier(*snapshot.identity);
}

std::int64_t as_int64(std::uint64_t v) { return static_cast<std::int64_t>(v); }

std::span<const std::uint8_t> bytes_view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

using price_rows::prepared;
using price_rows::blob_text;
using price_rows::read_row;

// How many rows (about 42 KB each when settled) and journal entries a full
// replay holds at once for its checks to share out.
constexpr std::size_t kRowBatch = 1024;
constexpr std::size_t kEntryBatch = 9216;
// How many a pipelined replay hands its helpers at once: small enough that
// they start while this thread reads on, large enough that queueing costs
// little beside the checks (about 9 signatures a settled row, 1 an entry).
constexpr std::size_t kPipelinedRows = 16;
constexpr std::size_t kPipelinedEntries = 256;

struct Counts {
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  std::uint64_t valid = 0;
};

ProfileResult<Counts> read_counts(SqliteConnection& connection, std::string_view sql,
                                  const std::int64_t* generation) {
  auto s = prepared(connection, sql, generation != nullptr ? 1 : 0);
  if (!s.ok()) return Err{s.error()};
  if (generation != nullptr) {
    auto bound = s->bind(1, *generation);
    if (!bound.ok()) return Err{bound.error()};
  }
  auto row = s->step_row();
  if (!row.ok()) return Err{row.error()};
  Counts c;
  for (int i = 0; i < 3; ++i) {
    auto v = s->count_column(i);
    if (!v.ok()) return Err{v.error()};
    (i == 0 ? c.rows : i == 1 ? c.bytes : c.valid) = *v;
  }
  return c;
}

ProfileResult<Counts> execution_counts(SqliteConnection& connection,
                                       std::uint64_t store_generation) {
  const std::int64_t generation = as_int64(store_generation);
  return read_counts(connection, price_sql::kExecutionCounts, &generation);
}

ProfileResult<Counts> journal_counts(SqliteConnection& connection) {
  return read_counts(connection, price_sql::kJournalCounts, nullptr);
}

ProfileStatus check_journal_counts(SqliteConnection& connection, const JournalHead& head) {
  auto c = journal_counts(connection);
  if (!c.ok()) return Err{c.error()};
  if (c->valid != c->rows || c->bytes > kMaxPriceTableBytes ||
      c->rows > kMaxPriceJournalEntries || c->rows != head.sequence) {
    return fail(Kind::Corrupt);
  }
  return Ok<ProfileError>();
}

// The room a later phase's cell of `stored_size` bytes needs, checked
// before it is written: a reached limit is no fault of the data. The road's
// start reserved it, so this refuses only a store filled some other way.
ProfileStatus check_room(SqliteConnection& connection, std::uint64_t store_generation,
                         std::size_t stored_size) {
  auto e = execution_counts(connection, store_generation);
  if (!e.ok()) return Err{e.error()};
  if (e->bytes > kMaxPriceTableBytes || stored_size > kMaxPriceTableBytes - e->bytes) {
    return limit_reached(LifetimeLimit::PhaseCellBytes);
  }
  auto j = journal_counts(connection);
  if (!j.ok()) return Err{j.error()};
  if (j->rows >= kMaxPriceJournalEntries) return limit_reached(LifetimeLimit::JournalEntries);
  return Ok<ProfileError>();
}

// The read transaction of a replay that runs outside any transaction.
class ReadScope {
 public:
  explicit ReadScope(SqliteConnection& connection) : connection_(connection) {}
  ProfileStatus begin() {
    if (connection_.in_transaction()) return Ok<ProfileError>();
    auto begun = connection_.execute("BEGIN DEFERRED");
    if (!begun.ok()) return begun;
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

ProfileResult<bool> both_tables(SqliteConnection& connection, bool& executions, bool& journal) {
  auto e = price_table_exists(connection, price_sql::kExecutionsTable);
  if (!e.ok()) return Err{e.error()};
  auto j = price_table_exists(connection, price_sql::kJournalTable);
  if (!j.ok()) return Err{j.error()};
  executions = *e;
  journal = *j;
  return *e && *j;
}

ProfileResult<std::vector<OpenPriceExecution>> decode_counted_rows(
    SqliteConnection& connection, const InstallationVerifier& verifier,
    std::vector<price_rows::RowDigests>* digests = nullptr);
ProfileStatus verify_journal_into(SqliteConnection& connection, const PriceJournalSnapshot& snapshot,
                                  const std::vector<OpenPriceExecution>& executions, JournalChain& chain,
                                  std::map<std::string, PhaseDigests>& expected,
                                  std::vector<price_rows::RowDigests>* known_digests = nullptr);
// What a continuation checks: everything a replay checks, or (for a
// reader of the rows alone) the rows; the latter leaves the kept state as
// it was.
enum class Continue { Replay, RowsOnly };
std::optional<PriceExecutionList> continue_from_base(SqliteConnection& connection,
                                                     const PriceJournalSnapshot& snapshot,
                                                     const InstallationVerifier& verifier,
                                                     Continue what = Continue::Replay);
void keep_full_base(SqliteConnection& connection, const InstallationVerifier& verifier,
                    const PriceExecutionList& executions, JournalChain chain,
                    std::map<std::string, PhaseDigests> expected,
                    std::vector<PriceReplayBase::RowFacts>* known_facts = nullptr);
std::optional<PriceExecutionList> replay_in_one_pass(SqliteConnection& connection,
                                                     const PriceJournalSnapshot& snapshot,
                                                     const InstallationVerifier& verifier);
ProfileResult<PriceExecutionList> loaded_executions(SqliteConnection& connection,
                                                    const PriceJournalSnapshot& snapshot);

ProfileStatus check_head(const JournalHead& head, const InstallationVerifier& verifier,
                         std::uint64_t store_generation) {
  auto verified = verify_price_journal_head(head, verifier);
  if (!verified.ok()) return verified;
  if (head.generation > store_generation) return fail(Kind::Corrupt);
  return Ok<ProfileError>();
}

}  // namespace

ProfileResult<bool> price_table_exists(SqliteConnection& connection, std::string_view table) {
  auto s = prepared(connection, price_sql::kTableExists, 1);
  if (!s.ok()) return Err{s.error()};
  auto bound = s->bind(1, table);
  if (!bound.ok()) return Err{bound.error()};
  auto row = s->step_row();
  if (!row.ok()) return Err{row.error()};
  return s->flag_column(0);
}

namespace {

ProfileResult<Counts> checked_execution_counts(SqliteConnection& connection, std::uint64_t store_generation) {
  auto c = execution_counts(connection, store_generation);
  if (!c.ok()) return Err{c.error()};
  if (c->rows > kMaxPriceExecutions || c->bytes > kMaxPriceTableBytes || c->valid != c->rows) {
    return fail(Kind::Corrupt);
  }
  return c;
}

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

}  // namespace

ProfileStatus check_price_execution_counts(SqliteConnection& connection,
                                           std::uint64_t store_generation) {
  auto c = checked_execution_counts(connection, store_generation);
  if (!c.ok()) return Err{c.error()};
  return Ok<ProfileError>();
}

ProfileResult<std::string> journal_head_json(const JournalHead& head) {
  auto json = write_journal_head_json(head);
  if (!json.ok()) return fail(Kind::Corrupt);
  return json;
}

ProfileStatus create_price_execution_tables(SqliteConnection& connection,
                                            const PriceJournalSnapshot& snapshot,
                                            const JournalHead& new_head) {
  // Only inside the change's transaction: on its own, a failure after the
  // first statement would leave tables without their head.
  if (!connection.in_transaction()) return fail(Kind::Database);
  auto verifier = snapshot_verifier(snapshot);
  if (!verifier.ok()) return Err{verifier.error()};
  auto verified = verify_price_journal_head(new_head, *verifier);
  if (!verified.ok()) return verified;
  if (snapshot.head == nullptr || !(*snapshot.head == new_head) || new_head.sequence != 0 ||
      new_head.generation != snapshot.store_generation) {
    return fail(Kind::Conflict);
  }
  bool executions = false;
  bool journal = false;
  auto both = both_tables(connection, executions, journal);
  if (!both.ok()) return Err{both.error()};
  if (executions || journal) return fail(Kind::Conflict);
  auto created = create_schema_objects(connection, {price_sql::kExecutionsTable, price_sql::kJournalTable});
  if (!created.ok()) return created;
  auto replay = verify_price_journal_replay(connection, snapshot);
  if (!replay.ok()) return Err{replay.error()};
  if (!replay->empty()) return fail(Kind::Corrupt);
  return Ok<ProfileError>();
}

ProfileStatus append_price_execution_phase(SqliteConnection& connection,
                                           const PriceJournalSnapshot& snapshot,
                                           const PriceExecutionAppend& append,
                                           PriceReplayMemo& memo) {
  // Only inside the change's transaction: on its own, a failure between the
  // cell and its journal row would leave a store that never loads again.
  if (!connection.in_transaction()) return fail(Kind::Database);
  auto verifier = snapshot_verifier(snapshot);
  if (!verifier.ok()) return Err{verifier.error()};
  const Envelope& envelope = append.envelope;
  auto envelope_ok = verify_price_envelope(envelope, *verifier);
  if (!envelope_ok.ok()) return envelope_ok;
  if (!append.entry || !append.head) return fail(Kind::Binding);
  const JournalEntry& entry = *append.entry;
  const JournalHead& head = *append.head;
  auto entry_ok = verify_price_journal_entry(entry, *verifier);
  if (!entry_ok.ok()) return entry_ok;
  auto head_ok = verify_price_journal_head(head, *verifier);
  if (!head_ok.ok()) return head_ok;
  if (snapshot.head == nullptr || !(*snapshot.head == head)) return fail(Kind::Binding);

  auto envelope_digest = price_envelope_digest(envelope);
  if (!envelope_digest.ok()) return Err{envelope_digest.error()};
  auto entry_digest = price_journal_entry_digest(entry);
  if (!entry_digest.ok()) return Err{entry_digest.error()};
  if (entry.execution_id.empty() || entry.execution_id != envelope.execution_id ||
      entry.column != execution_phase_name(append.phase) ||
      entry.envelope_digest != *envelope_digest ||
      entry.generation != snapshot.store_generation || head.tail_digest != *entry_digest ||
      !is_digest_text(append.key_hash) || !is_valid_opaque_id(append.rig_id)) {
    return fail(Kind::Binding);
  }

  auto stored = encode_price_envelope(envelope);
  if (!stored.ok()) return Err{stored.error()};
  if (append.phase == ExecutionPhase::Prepared) {
    bool rig_open = false;
    {
      auto s = prepared(connection, price_sql::kOpenExecutionOfRig, 1);
      if (!s.ok()) return Err{s.error()};
      auto bound = s->bind(1, append.rig_id);
      if (!bound.ok()) return Err{bound.error()};
      auto row = s->step_row();
      if (!row.ok()) return Err{row.error()};
      auto flag = s->flag_column(0);
      if (!flag.ok()) return Err{flag.error()};
      rig_open = *flag;
    }
    {
      auto s = prepared(connection, price_sql::stored_cell(ExecutionPhase::Prepared), 1);
      if (!s.ok()) return Err{s.error()};
      auto bound = s->bind(1, envelope.execution_id);
      if (!bound.ok()) return Err{bound.error()};
      auto row = s->step();
      if (!row.ok()) return Err{row.error()};
      if (*row) {
        auto existing = blob_text(*s, 0);
        if (existing.ok() && *existing == *stored) return Ok<ProfileError>();
        return fail(Kind::Conflict);
      }
    }
    if (rig_open) return fail(Kind::Pending);
    // A new execution starts only with room for the rest of its road, and
    // of every other open one, so that none is left half-way at a limit.
    auto room = check_road_room(connection, PriceRoadStart::Prepared, stored->size());
    if (!room.ok()) return room;
    auto s = prepared(connection, price_sql::kInsertExecution, 5);
    if (!s.ok()) return Err{s.error()};
    auto bound = s->bind_all(std::string_view(envelope.execution_id),
                             std::string_view(append.key_hash), std::string_view(append.rig_id));
    if (bound.ok()) bound = s->bind_blob(4, bytes_view(*stored));
    if (bound.ok()) bound = s->bind(5, as_int64(snapshot.store_generation));
    if (!bound.ok()) return bound;
    auto ran = s->run();
    if (!ran.ok()) return ran;
  } else {
    {
      auto s = prepared(connection, price_sql::stored_cell(append.phase), 1);
      if (!s.ok()) return Err{s.error()};
      auto bound = s->bind(1, envelope.execution_id);
      if (!bound.ok()) return Err{bound.error()};
      auto row = s->step_row();  // no row: Database
      if (!row.ok()) return Err{row.error()};
      if (s->column_kind(0) != StatementUse::ColumnKind::Null) return fail(Kind::Conflict);
    }
    auto executions = loaded_executions(connection, snapshot);
    if (!executions.ok()) return Err{executions.error()};
    const OpenPriceExecution* found = nullptr;
    for (const OpenPriceExecution& e : *executions) {
      if (e.execution_id() == envelope.execution_id) {
        found = &e;
        break;
      }
    }
    if (found == nullptr) return fail(Kind::Missing);
    if (found->key_hash != append.key_hash || found->rig_id != append.rig_id) {
      return fail(Kind::Binding);
    }
    auto latest_digest = price_envelope_digest(found->latest);
    if (!latest_digest.ok()) return Err{latest_digest.error()};
    if (envelope.previous_digest != *latest_digest) return fail(Kind::Binding);
    auto room = check_room(connection, snapshot.store_generation, stored->size());
    if (!room.ok()) return room;
    auto s = prepared(connection, price_sql::write_once_update(append.phase), 2);
    if (!s.ok()) return Err{s.error()};
    auto bound = s->bind_blob(1, bytes_view(*stored));
    if (bound.ok()) bound = s->bind(2, std::string_view(envelope.execution_id));
    if (!bound.ok()) return bound;
    auto ran = s->run();
    if (!ran.ok()) return ran;
    if (connection.changes() != 1) return fail(Kind::Conflict);
  }

  auto stored_entry = encode_price_journal_entry(entry);
  if (!stored_entry.ok()) return Err{stored_entry.error()};
  {
    auto s = prepared(connection, price_sql::kInsertJournal, 2);
    if (!s.ok()) return Err{s.error()};
    auto bound = s->bind(1, as_int64(entry.sequence));
    if (bound.ok()) bound = s->bind_blob(2, bytes_view(*stored_entry));
    if (!bound.ok()) return bound;
    auto ran = s->run();
    if (!ran.ok()) return ran;
    if (connection.changes() != 1) return fail(Kind::Conflict);
  }
  auto replayed = find_replayed_execution(connection, snapshot, envelope.execution_id, memo);
  if (!replayed.ok()) return Err{replayed.error()};
  return Ok<ProfileError>();
}

namespace {

// The replay proper, inside its read; `continuity` may be null.
ProfileResult<PriceExecutionList> replay_in_read(SqliteConnection& connection, const PriceJournalSnapshot& snapshot,
                                                PriceReplayMemo& memo, PriceReplayContinuity* continuity) {
  bool executions = false;
  bool journal = false;
  auto both = both_tables(connection, executions, journal);
  if (!both.ok()) return Err{both.error()};
  if (snapshot.head == nullptr) {
    if (executions || journal) return fail(Kind::Unsupported);
    return PriceExecutionList{};
  }
  if (!*both) return fail(Kind::Corrupt);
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
  auto counts = checked_execution_counts(connection, snapshot.store_generation);
  if (!counts.ok()) return Err{counts.error()};
  auto verifier = snapshot_verifier(snapshot);
  if (!verifier.ok()) return Err{verifier.error()};
  auto head_ok = check_head(*snapshot.head, *verifier, snapshot.store_generation);
  if (!head_ok.ok()) return Err{head_ok.error()};
  auto head_json = journal_head_json(*snapshot.head);
  if (!head_json.ok()) return Err{head_json.error()};
  std::optional<PriceReplayFingerprint> fingerprint;
  std::optional<PriceExecutionList> hit;
  // Every other replay reads each page from the file again: it is also
  // what finds bytes changed beneath the connection's cache.
  (void)sqlite3_db_release_memory(connection.handle());
  if (memo_could_hold(*counts)) {
    auto taken = price_replay_fingerprint(connection, *head_json, verifier->public_key());
    if (!taken.ok()) return Err{taken.error()};
    fingerprint = std::move(*taken);
    hit = memo.lookup(fingerprint->key);
  }
  if (!hit) {
    // A record read before from exactly these bytes, by a write or an
    // earlier load, is not decoded again.
    PriceReplayFrame frame;
    // The counts were checked above, in this same read.
    std::vector<price_rows::RowDigests> digests;
    auto loaded = decode_counted_rows(connection, *verifier, &digests);
    if (!loaded.ok()) return Err{loaded.error()};
    JournalChain chain;
    std::map<std::string, PhaseDigests> expected;
    auto chained = verify_journal_into(connection, snapshot, *loaded, chain, expected, &digests);
    if (!chained.ok()) return Err{chained.error()};
    hit = PriceExecutionList(std::move(*loaded));
    if (fingerprint) memo.offer(*fingerprint, *hit);
    keep_full_base(connection, *verifier, *hit, std::move(chain), std::move(expected));
  }
  if (proof) continuity->keep(std::move(*proof), *hit);
  return std::move(*hit);
}

}  // namespace

ProfileResult<PriceExecutionList> verify_shared_price_journal_replay(SqliteConnection& connection,
                                                                     const PriceJournalSnapshot& snapshot,
                                                                     PriceReplayMemo& memo) {
  ReadScope scope(connection);
  auto begun = scope.begin();
  if (!begun.ok()) return Err{begun.error()};
  return replay_in_read(connection, snapshot, memo, nullptr);
}

ProfileResult<std::vector<OpenPriceExecution>> verify_price_journal_replay(
    SqliteConnection& connection, const PriceJournalSnapshot& snapshot, PriceReplayMemo& memo) {
  auto replayed = verify_shared_price_journal_replay(connection, snapshot, memo);
  if (!replayed.ok()) return Err{replayed.error()};
  return replayed->copy();
}

ProfileResult<PriceExecutionList> verify_price_journal_replay(SqliteConnection& connection,
                                                              const PriceJournalSnapshot& snapshot,
                                                              PriceReplayMemo& memo,
                                                              PriceReplayContinuity& continuity) {
  ReadScope scope(connection);
  auto begun = scope.begin();
  if (!begun.ok()) return Err{begun.error()};
  return replay_in_read(connection, snapshot, memo, &continuity);
}

namespace {

// Whether the replay's order is the table's own, read in this same read.
ProfileResult<bool> replay_order_is_table_order(SqliteConnection& connection) {
  auto s = prepared(connection, price_sql::kReplayOrder, 0);
  if (!s.ok()) return Err{s.error()};
  std::optional<std::int64_t> last;
  for (;;) {
    auto step = s->step();
    if (!step.ok()) return Err{step.error()};
    if (!*step) return true;
    auto rowid = s->int64_column(0);
    if (!rowid.ok()) return Err{rowid.error()};
    if (last && *rowid <= *last) return false;
    last = *rowid;
  }
}

// The rows decoded, once their counts have been checked in this read.
ProfileResult<std::vector<OpenPriceExecution>> decode_counted_rows(SqliteConnection& connection,
                                                                   const InstallationVerifier& verifier,
                                                                   std::vector<price_rows::RowDigests>* digests) {
  auto table_order = replay_order_is_table_order(connection);
  if (!table_order.ok()) return Err{table_order.error()};
  auto s = prepared(connection, *table_order ? price_sql::kReplayRowsInTableOrder : price_sql::kReplayRows, 0);
  if (!s.ok()) return Err{s.error()};
  count_full_row_read();
  std::vector<OpenPriceExecution> out;
  // Read here in batches, checked on a few threads, merged in order: a
  // failed read counts after the rows before it, as in a row-by-row replay.
  std::vector<PriceExecutionRow> batch;
  for (bool more = true; more;) {
    batch.clear();
    std::optional<ProfileError> stopped;
    while (batch.size() < kRowBatch) {
      auto step = s->step();
      if (!step.ok()) {
        stopped = step.error();
        break;
      }
      if (!*step) break;
      auto row = read_row(*s);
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
      if (!execution.ok()) return Err{execution.error()};
      out.push_back(std::move(execution).value());
    }
    if (stopped) return Err{*stopped};
  }
  return out;
}

// The replay of replay_in_read for a store the memo could never hold, in
// one read of every row: in table order, with each row's generation,
// checked as the counts check it, and its place checked against the
// replay's order (created_generation, execution_id, which SQL and
// std::string both compare bytewise). Null unless everything held: the
// counts, the order, every row and the journal; the caller then replays
// the usual way, which meets the same first refusal as a replay that never
// tried this.
std::optional<PriceExecutionList> replay_in_one_pass(SqliteConnection& connection,
                                                     const PriceJournalSnapshot& snapshot,
                                                     const InstallationVerifier& verifier) {
  if (!check_head(*snapshot.head, verifier, snapshot.store_generation).ok()) return std::nullopt;
  // Every other replay reads each page from the file again: it is also
  // what finds bytes changed beneath the connection's cache.
  (void)sqlite3_db_release_memory(connection.handle());
  PriceReplayFrame open_frame;
  PriceReplayFrame* frame = PriceReplayFrame::current();
  // Each row is checked on the helpers while this thread reads the next;
  // then the journal's entries, which the journal check below finds in the
  // frame. Deques keep each item where its check writes.
  std::deque<price_rows::FramedRowCheck> row_checks;
  std::deque<price_rows::FramedEntryCheck> entry_checks;
  ReplayCheckPipeline pipeline(replay_pipeline_helpers());
  std::vector<PriceReplayBase::RowFacts> facts;
  {
    auto s = prepared(connection, price_sql::kReplayRowsWithFacts, 0);
    if (!s.ok()) return std::nullopt;
    count_full_row_read();
    std::uint64_t cell_bytes = 0;
    std::string last_id;
    std::size_t queued = 0;
    auto queue_rows = [&] {
      const std::size_t from = queued;
      const std::size_t to = row_checks.size();
      if (from == to) return;
      // The items themselves, not the deque, which this thread grows meanwhile.
      std::vector<price_rows::FramedRowCheck*> items;
      for (std::size_t i = from; i < to; ++i) items.push_back(&row_checks[i]);
      pipeline.submit([items = std::move(items), &verifier, frame] {
        for (auto* item : items) price_rows::check_framed_row(*item, verifier, frame);
      });
      queued = to;
    };
    for (;;) {
      auto step = s->step();
      if (!step.ok()) return std::nullopt;
      if (!*step) break;
      auto row = read_row(*s);
      if (!row.ok() || s->column_kind(12) != StatementUse::ColumnKind::Integer) return std::nullopt;
      auto created = s->int64_column(12);
      auto rowid = s->int64_column(13);
      if (!created.ok() || !rowid.ok() || *created < 1 ||
          static_cast<std::uint64_t>(*created) > snapshot.store_generation) {
        return std::nullopt;
      }
      // Each key above the one before: the table's order is the replay's.
      if (!facts.empty() && !(std::tie(facts.back().created_generation, last_id) <
                              std::tie(*created, row->execution_id))) {
        return std::nullopt;
      }
      last_id = row->execution_id;
      std::uint64_t bytes = row->prepared.size();
      for (const auto& cell : row->later) bytes += cell ? cell->size() : 0;
      cell_bytes += bytes;
      if (facts.size() >= kMaxPriceExecutions || cell_bytes > kMaxPriceTableBytes) return std::nullopt;
      facts.push_back({*rowid, *created, bytes});
      row_checks.emplace_back().row = std::move(row).value();
      if (row_checks.size() - queued >= kPipelinedRows) queue_rows();
      // No more rows wait unchecked than a batch replay holds: past that,
      // this thread checks some itself before it reads on.
      while (pipeline.waiting() * kPipelinedRows > kRowBatch && pipeline.help()) {
      }
    }
    queue_rows();
  }
  // A frame that holds no entry yet (the first replay in this process):
  // the entries are read here as the journal check reads them and decoded
  // on the helpers while the last rows are checked, for that check to find
  // in the frame. One that fails to read or decode is simply not kept, and
  // the journal check meets it in its place. A frame carried from the last
  // replay knows them already.
  if (frame != nullptr && !frame->holds_entries()) {
    auto s = prepared(connection, price_sql::kJournalRows, 0);
    if (s.ok()) {
      std::size_t queued = 0;
      auto queue_entries = [&] {
        const std::size_t from = queued;
        const std::size_t to = entry_checks.size();
        if (from == to) return;
        std::vector<price_rows::FramedEntryCheck*> items;
        for (std::size_t i = from; i < to; ++i) items.push_back(&entry_checks[i]);
        pipeline.submit([items = std::move(items), &verifier, frame] {
          for (auto* item : items) price_rows::check_framed_entry(*item, verifier, frame);
        });
        queued = to;
      };
      for (;;) {
        auto step = s->step();
        if (!step.ok() || !*step) break;
        auto text = blob_text(*s, 1);
        if (!text.ok()) break;
        entry_checks.emplace_back().stored = std::move(text).value();
        if (entry_checks.size() - queued >= kPipelinedEntries) queue_entries();
      }
      queue_entries();
    }
  }
  pipeline.finish();
  std::vector<OpenPriceExecution> out;
  std::vector<price_rows::RowDigests> digests;
  out.reserve(row_checks.size());
  digests.reserve(row_checks.size());
  for (auto& check : row_checks) {
    auto execution = price_rows::merge_framed_row(check, frame);
    if (!execution.ok()) return std::nullopt;
    out.push_back(std::move(execution).value());
    digests.push_back(std::move(check.digests));
  }
  row_checks.clear();
  for (auto& check : entry_checks) {
    if (!price_rows::merge_framed_entry(check, frame)) break;
  }
  entry_checks.clear();
  JournalChain chain;
  std::map<std::string, PhaseDigests> expected;
  if (!verify_journal_into(connection, snapshot, out, chain, expected, &digests).ok()) return std::nullopt;
  PriceExecutionList answer(std::move(out));
  keep_full_base(connection, verifier, answer, std::move(chain), std::move(expected), &facts);
  return answer;
}

}  // namespace

namespace {

// The rows as load_price_executions reads them; from the state verified
// last when that is proven current (it then holds exactly what decoding
// every row gives), shared rather than copied.
ProfileResult<PriceExecutionList> loaded_executions(SqliteConnection& connection,
                                                    const PriceJournalSnapshot& snapshot) {
  auto verifier = snapshot_verifier(snapshot);
  if (!verifier.ok()) return Err{verifier.error()};
  settle_price_replay_base(connection);
  if (auto known = continue_from_base(connection, snapshot, *verifier, Continue::RowsOnly)) return std::move(*known);
  auto counts = checked_execution_counts(connection, snapshot.store_generation);
  if (!counts.ok()) return Err{counts.error()};
  PriceReplayFrame frame;
  auto decoded = decode_counted_rows(connection, *verifier);
  if (!decoded.ok()) return Err{decoded.error()};
  return PriceExecutionList(std::move(decoded).value());
}

}  // namespace

ProfileResult<PriceExecutionList> load_price_executions(SqliteConnection& connection,
                                                        const PriceJournalSnapshot& snapshot) {
  return loaded_executions(connection, snapshot);
}

namespace {

// The journal and the head agree with the executions' own digests.
bool journal_agrees(const JournalHead& head, const JournalChain& chain,
                    const std::map<std::string, PhaseDigests>& expected, std::size_t executions) {
  std::uint64_t pairs = 0;
  for (const auto& [id, phases] : expected) pairs += phases.size();
  return chain.phases == expected && expected.size() == executions && head.execution_count == executions &&
         head.filled_count == pairs && head.tail_digest == chain.tail &&
         !(chain.last_sequence > 0 && head.generation != chain.last_generation);
}

ProfileStatus verify_journal_into(SqliteConnection& connection, const PriceJournalSnapshot& snapshot,
                                  const std::vector<OpenPriceExecution>& executions, JournalChain& chain,
                                  std::map<std::string, PhaseDigests>& expected,
                                  std::vector<price_rows::RowDigests>* known_digests) {
  if (snapshot.head == nullptr) return fail(Kind::Binding);
  const JournalHead& head = *snapshot.head;
  auto verifier = snapshot_verifier(snapshot);
  if (!verifier.ok()) return Err{verifier.error()};
  auto head_ok = check_head(head, *verifier, snapshot.store_generation);
  if (!head_ok.ok()) return head_ok;
  auto counts = check_journal_counts(connection, head);
  if (!counts.ok()) return counts;
  {
    auto s = prepared(connection, price_sql::kJournalRows, 0);
    if (!s.ok()) return Err{s.error()};
    // As the rows: read in batches, checked on a few threads, chained in order.
    std::vector<std::int64_t> sequences;
    std::vector<std::string> texts;
    for (bool more = true; more;) {
      sequences.clear();
      texts.clear();
      std::optional<ProfileError> stopped;
      while (texts.size() < kEntryBatch) {
        auto step = s->step();
        if (!step.ok()) {
          stopped = step.error();
          break;
        }
        if (!*step) break;
        auto sequence = s->int64_column(0);
        if (!sequence.ok()) {
          stopped = sequence.error();
          break;
        }
        auto entry_text = blob_text(*s, 1);
        if (!entry_text.ok()) {
          stopped = entry_text.error();
          break;
        }
        sequences.push_back(*sequence);
        texts.push_back(std::move(entry_text).value());
      }
      more = texts.size() == kEntryBatch && !stopped;
      auto entries = price_rows::decode_framed_entries(texts, *verifier);
      std::vector<std::optional<ProfileResult<std::string>>> digests(entries.size());
      auto thrown = run_replay_checks(entries.size(), [&](std::size_t i) {
        if (entries[i].ok()) digests[i].emplace(price_journal_entry_digest(*entries[i]));
      });
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].ok()) return Err{entries[i].error()};
        if (thrown[i]) std::rethrow_exception(thrown[i]);
        if (auto extended = extend_journal_chain(chain, sequences[i], *entries[i], snapshot.store_generation,
                                                 std::move(*digests[i]));
            !extended) {
          return extended;
        }
      }
      if (stopped) return Err{*stopped};
    }
  }
  // Each execution's digests re-encode its envelopes: taken on a few
  // threads, kept in order, the first failure in execution order returned.
  // The rows' decoding may have taken them already, one per execution.
  std::vector<price_rows::RowDigests> taken;
  const bool known = known_digests != nullptr && known_digests->size() == executions.size();
  std::vector<price_rows::RowDigests>& digests = known ? *known_digests : taken;
  if (!known) taken.resize(executions.size());
  auto thrown = run_replay_checks(executions.size(), [&](std::size_t i) {
    if (!digests[i]) digests[i].emplace(execution_phase_digests_of(executions[i]));
  });
  for (std::size_t i = 0; i < executions.size(); ++i) {
    if (thrown[i]) std::rethrow_exception(thrown[i]);
    if (!digests[i]->ok()) return Err{digests[i]->error()};
  }
  for (std::size_t i = 0; i < executions.size(); ++i) {
    expected[executions[i].execution_id()] = std::move(**digests[i]);
  }
  if (!journal_agrees(head, chain, expected, executions.size())) return fail(Kind::Binding);
  return Ok<ProfileError>();
}


// How long a kept state may be continued before a replay reads every row
// (and every page from the file) again.
constexpr std::chrono::minutes kFullReplayInterval{5};

std::optional<PriceExecutionList> continue_from_base(SqliteConnection& connection,
                                                     const PriceJournalSnapshot& snapshot,
                                                     const InstallationVerifier& verifier, Continue what) {
  std::unique_ptr<PriceReplayBase> base = take_price_replay_base(connection);
  const bool replay = what == Continue::Replay;
  // A reader of the rows alone hands the kept state back as it found it.
  struct GiveBack {
    SqliteConnection& connection;
    std::unique_ptr<PriceReplayBase>& base;
    bool give = false;
    ~GiveBack() {
      if (give && base != nullptr) keep_price_replay_base(connection, std::move(base));
    }
  } give_back{connection, base, !replay};
  const RowChangeLog* log = connection.row_changes();
  if (base == nullptr || log == nullptr || snapshot.head == nullptr ||
      base->installation_key != verifier.public_key() ||
      std::chrono::steady_clock::now() - base->full_replay_at > kFullReplayInterval) {
    return std::nullopt;
  }
  const JournalHead& head = *snapshot.head;
  PriceReplayBase now;
  if (!mark_price_replay_base(connection, now)) return std::nullopt;
  if (now.data_version != base->data_version || now.schema_version != base->schema_version ||
      now.doubts != base->doubts || (base->inside_write && now.rollbacks != base->rollbacks) ||
      now.change_number < base->change_number || now.total_changes < base->total_changes ||
      static_cast<std::uint64_t>(now.total_changes - base->total_changes) !=
          now.change_number - base->change_number) {
    return std::nullopt;
  }
  std::vector<LoggedRowChange> changes;
  if (!log->changes_since(base->change_number, changes)) return std::nullopt;
  std::set<std::int64_t> rows;
  std::set<std::int64_t> appended;
  for (const LoggedRowChange& change : changes) {
    if (change.table == price_sql::kExecutionsTable) {
      if (change.operation == SQLITE_DELETE) return std::nullopt;
      rows.insert(change.rowid);
    } else if (change.table == price_sql::kJournalTable) {
      if (change.operation != SQLITE_INSERT || change.rowid <= as_int64(base->chain.last_sequence)) {
        return std::nullopt;
      }
      appended.insert(change.rowid);
    }
  }
  if (replay && (!check_head(head, verifier, snapshot.store_generation).ok() ||
                 base->chain.last_generation > snapshot.store_generation)) {
    return std::nullopt;
  }
  if (replay && !appended.empty()) {
    auto s = prepared(connection, price_sql::kJournalRowsAfter, 1);
    if (!s.ok() || !s->bind(1, as_int64(base->chain.last_sequence)).ok()) return std::nullopt;
    std::size_t read = 0;
    for (;; ++read) {
      auto step = s->step();
      if (!step.ok()) return std::nullopt;
      if (!*step) break;
      auto sequence = s->int64_column(0);
      if (!sequence.ok() || appended.count(*sequence) == 0) return std::nullopt;
      auto text = blob_text(*s, 1);
      if (!text.ok() || text->empty() || *sequence <= 0) return std::nullopt;
      base->journal_bytes += text->size();
      auto entry = price_rows::decode_framed_entry(*text, verifier);
      if (!entry.ok() || !extend_journal_chain(base->chain, *sequence, *entry, snapshot.store_generation).ok()) {
        return std::nullopt;
      }
    }
    if (read != appended.size()) return std::nullopt;
  }
  // The journal's counts, as check_journal_counts reads them: every row
  // was either verified into the kept state or appended and read above.
  if (replay && (base->journal_bytes > kMaxPriceTableBytes || base->chain.last_sequence > kMaxPriceJournalEntries ||
                 base->chain.last_sequence != head.sequence)) {
    return std::nullopt;
  }
  // Where each changed row stood (one pass, indexing the changed rows only).
  std::map<std::int64_t, std::size_t> index;
  for (std::size_t i = 0; i < base->rows.size() && !rows.empty(); ++i) {
    if (rows.count(base->rows[i].rowid) != 0) index.emplace(base->rows[i].rowid, i);
  }
  struct Changed {
    OpenPriceExecution execution;
    PriceReplayBase::RowFacts facts;
  };
  std::map<std::int64_t, Changed> changed;
  for (const std::int64_t rowid : rows) {
    auto s = prepared(connection, price_sql::kExecutionRowAt, 1);
    if (!s.ok() || !s->bind(1, rowid).ok()) return std::nullopt;
    auto step = s->step();
    if (!step.ok() || !*step) return std::nullopt;
    auto row = read_row(*s);
    if (!row.ok()) return std::nullopt;
    auto created = s->int64_column(12);
    if (!created.ok() || *created < 1 || static_cast<std::uint64_t>(*created) > snapshot.store_generation) {
      return std::nullopt;
    }
    std::uint64_t bytes = row->prepared.size();
    for (const auto& cell : row->later) bytes += cell ? cell->size() : 0;
    auto execution = price_rows::decode_framed_row(*row, verifier);
    if (!execution.ok()) return std::nullopt;
    if (auto was = index.find(rowid); replay && was != index.end()) {
      base->expected.erase(base->executions[was->second].execution_id());
    }
    changed.emplace(rowid, Changed{std::move(execution).value(), {rowid, *created, bytes}});
  }
  for (const auto& [rowid, fresh] : changed) {
    if (!replay) break;
    auto digests = execution_phase_digests({fresh.execution});
    if (!digests.ok() || digests->size() != 1) return std::nullopt;
    if (!base->expected.emplace(fresh.execution.execution_id(), std::move(digests->front().phases)).second) {
      return std::nullopt;
    }
  }
  PriceExecutionList answer = base->executions;
  std::vector<PriceReplayBase::RowFacts> facts = base->rows;
  if (!changed.empty()) {
    // The replay's order: rows changed in place keep their place when their
    // keys did; new rows go where (created_generation, execution_id) puts
    // them. Anything else is read from the table's own order. Rows not
    // changed are shared with the kept state, never copied.
    auto key_of = [](std::int64_t generation, const OpenPriceExecution& e) {
      return std::pair<std::int64_t, const std::string&>(generation, e.execution_id());
    };
    PriceExecutionList::Rows next = base->executions.rows();
    bool in_place = true;
    std::vector<std::pair<std::int64_t, Changed*>> added;
    for (auto& [rowid, fresh] : changed) {
      if (auto was = index.find(rowid); was != index.end()) {
        const std::size_t i = was->second;
        if (key_of(facts[i].created_generation, *next[i]) !=
            key_of(fresh.facts.created_generation, fresh.execution)) {
          in_place = false;
          break;
        }
        next[i] = std::make_shared<const OpenPriceExecution>(std::move(fresh.execution));
        facts[i] = fresh.facts;
      } else {
        added.emplace_back(rowid, &fresh);
      }
    }
    if (!in_place) return std::nullopt;
    std::sort(added.begin(), added.end(), [&](const auto& a, const auto& b) {
      return key_of(a.second->facts.created_generation, a.second->execution) <
             key_of(b.second->facts.created_generation, b.second->execution);
    });
    for (auto& [rowid, fresh] : added) {
      const auto key = key_of(fresh->facts.created_generation, fresh->execution);
      std::size_t at = next.size();
      while (at > 0 && key < key_of(facts[at - 1].created_generation, *next[at - 1])) --at;
      if (at > 0 && !(key_of(facts[at - 1].created_generation, *next[at - 1]) < key)) return std::nullopt;
      next.insert(next.begin() + static_cast<std::ptrdiff_t>(at),
                  std::make_shared<const OpenPriceExecution>(std::move(fresh->execution)));
      facts.insert(facts.begin() + static_cast<std::ptrdiff_t>(at), fresh->facts);
    }
    answer = PriceExecutionList(std::move(next));
  }
  // The execution counts, as checked_execution_counts reads them.
  std::uint64_t cell_bytes = 0;
  for (const auto& f : facts) {
    if (f.created_generation < 1 || static_cast<std::uint64_t>(f.created_generation) > snapshot.store_generation) {
      return std::nullopt;
    }
    cell_bytes += f.cell_bytes;
  }
  if (facts.size() != answer.size() || facts.size() > kMaxPriceExecutions || cell_bytes > kMaxPriceTableBytes) {
    return std::nullopt;
  }
  if (!replay) return answer;
  base->executions = answer;
  base->rows = std::move(facts);
  if (!journal_agrees(head, base->chain, base->expected, base->executions.size())) return std::nullopt;
  now.installation_key = base->installation_key;
  now.epoch = base->epoch;
  now.full_replay_at = base->full_replay_at;
  now.executions = base->executions;
  now.rows = std::move(base->rows);
  now.journal_bytes = base->journal_bytes;
  now.chain = std::move(base->chain);
  now.expected = std::move(base->expected);
  keep_price_replay_base(connection, std::make_unique<PriceReplayBase>(std::move(now)));
  return answer;
}

void keep_full_base(SqliteConnection& connection, const InstallationVerifier& verifier,
                    const PriceExecutionList& executions, JournalChain chain,
                    std::map<std::string, PhaseDigests> expected,
                    std::vector<PriceReplayBase::RowFacts>* known_facts) {
  auto base = std::make_unique<PriceReplayBase>();
  if (!mark_price_replay_base(connection, *base)) return;
  if (known_facts != nullptr) {
    // Taken from the rows the replay read, in its order, in this same read.
    base->rows = std::move(*known_facts);
  } else {
    auto s = prepared(connection, price_sql::kReplayRowFacts, 0);
    if (!s.ok()) return;
    base->rows.reserve(executions.size());
    for (;;) {
      auto step = s->step();
      if (!step.ok()) return;
      if (!*step) break;
      auto rowid = s->int64_column(0);
      auto created = s->int64_column(1);
      auto bytes = s->int64_column(2);
      if (!rowid.ok() || !created.ok() || !bytes.ok() || *bytes < 0 || base->rows.size() >= executions.size()) {
        return;
      }
      base->rows.push_back({*rowid, *created, static_cast<std::uint64_t>(*bytes)});
    }
  }
  if (base->rows.size() != executions.size()) return;
  auto journal = journal_counts(connection);
  if (!journal.ok()) return;
  base->journal_bytes = journal->bytes;
  base->installation_key = verifier.public_key();
  base->full_replay_at = std::chrono::steady_clock::now();
  base->executions = executions;
  base->chain = std::move(chain);
  base->expected = std::move(expected);
  keep_price_replay_base(connection, std::move(base));
}

}  // namespace

ProfileStatus verify_price_journal(SqliteConnection& connection,
                                   const PriceJournalSnapshot& snapshot,
                                   const std::vector<OpenPriceExecution>& executions) {
  JournalChain chain;
  std::map<std::string, PhaseDigests> expected;
  return verify_journal_into(connection, snapshot, executions, chain, expected);
}

ProfileResult<OpenPriceExecution> find_replayed_execution(SqliteConnection& connection,
                                                          const PriceJournalSnapshot& snapshot,
                                                          std::string_view execution_id,
                                                          PriceReplayMemo& memo) {
  ReadScope scope(connection);
  auto begun = scope.begin();
  if (!begun.ok()) return Err{begun.error()};
  // Only the one execution is copied out of the (possibly shared) list.
  auto replay = replay_in_read(connection, snapshot, memo, nullptr);
  if (!replay.ok()) return Err{replay.error()};
  for (const OpenPriceExecution& e : *replay) {
    if (e.execution_id() == execution_id) return e;
  }
  return fail(Kind::Missing);
}

}  // namespace bw
