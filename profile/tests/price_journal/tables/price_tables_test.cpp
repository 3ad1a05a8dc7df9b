// The provider price execution tables: exact DDL, creation, the append of
// phases (prepared idempotent, later cells write-once), the replay with its
// count checks and chain checks, tampering, the lifetime limits and the
// replay memo.

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "profile/price_journal/tables/price_replay_memo.h"
#include "profile/tests/price_journal/tables/price_tables_fixture.h"
#include "testing/provider_price_texts.h"

namespace bw::price_tables_test {
namespace {

using store_test::exec_sql;

// The two CREATE statements as stored, byte for byte.
constexpr std::string_view kCreateExecutions =
    "CREATE TABLE bw_provider_price_executions(\n"
    "     execution_id TEXT PRIMARY KEY,key_hash TEXT NOT NULL,rig_id TEXT NOT NULL,\n"
    "     prepared BLOB NOT NULL,armed BLOB,claim_started BLOB,server_claim BLOB,\n"
    "     provider_claim BLOB,write_outcome BLOB,readback BLOB,settlement BLOB,\n"
    "     terminal BLOB,created_generation INTEGER NOT NULL)";
// SQLite keeps the text of a CREATE TABLE with its inner line breaks and spaces, so the newline
// and the five-space indent belong to the compared value. Re-wrapping this string breaks the
// equality checks even though the table would work the same.
constexpr std::string_view kCreateJournal =
    "CREATE TABLE bw_provider_price_journal(\n"
    "     sequence INTEGER PRIMARY KEY,entry BLOB NOT NULL)";

// Gives an empty string when no object has that name. The name is spliced into the statement
// unescaped, so callers pass plain literal table names.
std::string sql_of(SqliteConnection& db, const std::string& name) {
  sqlite3_stmt* s = nullptr;
  const std::string sql = "SELECT sql FROM sqlite_master WHERE name='" + name + "'";
  EXPECT_EQ(sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &s, nullptr), SQLITE_OK);
  std::string out;
  if (sqlite3_step(s) == SQLITE_ROW) {
    // The pointer belongs to the statement and dies with the finalize below, so the text is copied
    // into `out` first.
    out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  }
  sqlite3_finalize(s);
  return out;
}

// Reads the first matching row only. `where` is pasted straight after the table name, so it is
// either empty or begins with a space. A missing row and an empty cell both come back as an empty
// string.
std::string read_blob(SqliteConnection& db, const std::string& table, const std::string& column,
                      const std::string& where) {
  sqlite3_stmt* s = nullptr;
  const std::string sql = "SELECT " + column + " FROM " + table + where;
  EXPECT_EQ(sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &s, nullptr), SQLITE_OK);
  std::string out;
  if (sqlite3_step(s) == SQLITE_ROW) {
    // The length comes from SQLite and not from a terminator, so zero bytes inside a cell survive
    // the round trip.
    out.assign(static_cast<const char*>(sqlite3_column_blob(s, 0)),
               static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
  }
  sqlite3_finalize(s);
  return out;
}

// The counterpart of read_blob, with the same rule for `where`. An empty `where` updates every row
// of the table, which suits the executions table only while it holds a single row. SQLITE_DONE is
// also the result when no row matched.
void write_blob(SqliteConnection& db, const std::string& table, const std::string& column,
                const std::string& where, const std::string& bytes) {
  sqlite3_stmt* s = nullptr;
  const std::string sql = "UPDATE " + table + " SET " + column + "=?1" + where;
  EXPECT_EQ(sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &s, nullptr), SQLITE_OK);
  // Bound as a BLOB, so a tampered cell keeps its storage type. With the length also unchanged,
  // only the content of the bytes can give the change away.
  sqlite3_bind_blob(s, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
  sqlite3_finalize(s);
}

// The three numbers a count statement gives (rows, cell bytes, well-typed rows)
// for `generation` as its one parameter, when it has one.
std::array<std::int64_t, 3> counts_of(SqliteConnection& db, std::string_view sql,
                                      std::int64_t generation) {
  sqlite3_stmt* s = nullptr;
  // The length is passed explicitly because a string_view promises no terminating zero.
  EXPECT_EQ(sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &s, nullptr),
            SQLITE_OK);
  // One helper serves both count statements: `generation` is bound only where the statement has a
  // parameter for it and is ignored otherwise.
  if (sqlite3_bind_parameter_count(s) == 1) sqlite3_bind_int64(s, 1, generation);
  std::array<std::int64_t, 3> out{-1, -1, -1};
  EXPECT_EQ(sqlite3_step(s), SQLITE_ROW);
  for (int i = 0; i < 3; ++i) out[static_cast<std::size_t>(i)] = sqlite3_column_int64(s, i);
  sqlite3_finalize(s);
  return out;
}

// Uses rows inserted by plain SQL, past the append and its signatures, since the count statements
// look only at number, size and type. The generations 5 and 6 are arguments of the statement and
// have nothing to do with the fixture's own generation.
TEST_F(PriceTablesTest, CountStatementsCountRowsCellBytesAndWellTypedRowsOnly) {
  start();
  // The execution count statement is fixed to the character.
  EXPECT_EQ(price_sql::kExecutionCounts.size(), 644U);
  // An absent cell has to add 0: length(NULL) is NULL and would turn the row's whole sum into
  // NULL. The outer fallback to 0 covers the empty table, where sum() itself gives NULL.
  EXPECT_NE(price_sql::kExecutionCounts.find("+length(COALESCE(terminal,X''))),0),"), std::string_view::npos);
  // With no rows each of the three numbers must be 0 and not NULL.
  EXPECT_EQ(counts_of(db_, price_sql::kExecutionCounts, 5), (std::array<std::int64_t, 3>{0, 0, 0}));
  EXPECT_EQ(counts_of(db_, price_sql::kJournalCounts, 0), (std::array<std::int64_t, 3>{0, 0, 0}));
  // Well typed: 3 + 2 + 1 cell bytes at generation 5. Then a text cell (4
  // bytes), a row from a later generation and a rig id stored as bytes:
  // their bytes count, they do not.
  exec_sql(db_, "INSERT INTO bw_provider_price_executions(execution_id,key_hash,rig_id,prepared,"
                "armed,terminal,created_generation) VALUES('e1','k','7',x'010203',x'0405',x'06',5)");
  // The column has BLOB affinity, so SQLite stores 'text' as text without converting it. That is
  // what makes the row badly typed.
  exec_sql(db_, "INSERT INTO bw_provider_price_executions(execution_id,key_hash,rig_id,prepared,"
                "created_generation) VALUES('e2','k','7','text',1)");
  exec_sql(db_, "INSERT INTO bw_provider_price_executions(execution_id,key_hash,rig_id,prepared,"
                "created_generation) VALUES('e3','k','7',x'01',6)");
  // x'37' is the byte of the character '7', but TEXT affinity leaves a BLOB as it is, so the value
  // would look right and still has the wrong type.
  exec_sql(db_, "INSERT INTO bw_provider_price_executions(execution_id,key_hash,rig_id,prepared,"
                "created_generation) VALUES('e4','k',x'37',x'01',1)");
  // Bytes: 3+2+1 from e1, 4 from e2, 1 from e3 and 1 from e4 make 12. Only e1 is well typed at
  // generation 5, as e3 was created at 6.
  EXPECT_EQ(counts_of(db_, price_sql::kExecutionCounts, 5), (std::array<std::int64_t, 3>{4, 12, 1}));
  // One generation later e3 is no longer from the future, so it joins e1. Rows and bytes stay the
  // same because they do not depend on the generation.
  EXPECT_EQ(counts_of(db_, price_sql::kExecutionCounts, 6), (std::array<std::int64_t, 3>{4, 12, 2}));
  exec_sql(db_, "INSERT INTO bw_provider_price_journal VALUES(1,x'0102')");
  exec_sql(db_, "INSERT INTO bw_provider_price_journal VALUES(2,'abc')");
  exec_sql(db_, "INSERT INTO bw_provider_price_journal VALUES(3,x'')");
  // Bytes: 2+3+0 = 5. Only the first row is well typed: the second is text, and an empty entry
  // does not qualify although it is a BLOB.
  EXPECT_EQ(counts_of(db_, price_sql::kJournalCounts, 0), (std::array<std::int64_t, 3>{3, 5, 1}));
}

TEST_F(PriceTablesTest, CreatedTablesCarryTheExactStatementsAndReplayEmpty) {
  // Without a head and without the tables the replay is empty; one table
  // without a head is a store this program does not understand.
  auto none = replay();
  // start() has not run yet, so head_ is empty and snapshot() passes a null head.
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  start();
  EXPECT_EQ(sql_of(db_, "bw_provider_price_executions"), kCreateExecutions);
  EXPECT_EQ(sql_of(db_, "bw_provider_price_journal"), kCreateJournal);
  // The schema check expects the same texts.
  EXPECT_EQ(store_test::expected_sql("bw_provider_price_executions"), kCreateExecutions);
  EXPECT_EQ(store_test::expected_sql("bw_provider_price_journal"), kCreateJournal);
  auto empty = replay();
  ASSERT_TRUE(empty.ok()) << profile_error_debug_text(empty.error());
  EXPECT_TRUE(empty->empty());
  // A head written at a later generation than the store's.
  EXPECT_EQ(verify_price_journal_replay(db_, {generation_ - 1, &*head_, &identity_}, memo_)
                .error()
                .kind,
            ProfileErrorKind::Corrupt);
  // Creating again is a conflict.
  EXPECT_EQ(rolled_back([&] { return create_price_execution_tables(db_, snapshot(), *head_); })
                .error()
                .kind,
            ProfileErrorKind::Conflict);

  // Both tables exist here but the snapshot names no head, so nothing signed vouches for them.
  const PriceJournalSnapshot headless{generation_, nullptr, &identity_};
  EXPECT_EQ(verify_price_journal_replay(db_, headless, memo_).error().kind,
            ProfileErrorKind::Unsupported);
  // Leaves the journal table alone in the store: a single leftover table without a head is refused
  // in the same way as both.
  exec_sql(db_, "DROP TABLE bw_provider_price_executions");
  EXPECT_EQ(verify_price_journal_replay(db_, headless, memo_).error().kind,
            ProfileErrorKind::Unsupported);
  // replay() passes the head again. A head promises both tables, so a missing one is corruption,
  // not an unknown layout.
  EXPECT_EQ(replay().error().kind, ProfileErrorKind::Corrupt);
}

// Does by hand what start() does, without raising generation_: the genesis head made from
// generation 3 belongs to a snapshot at generation 4, which is why the matching value below is
// generation_ + 1.
TEST_F(PriceTablesTest, CreationNeedsTheMatchingEmptyHead) {
  head_ = journal_test::genesis(generation_);
  const JournalHead installed = *head_;
  // The document does not hold the new head yet, or holds it at another
  // generation.
  const auto create = [&](const PriceJournalSnapshot& s) {
    return rolled_back([&] { return create_price_execution_tables(db_, s, installed); });
  };
  EXPECT_EQ(create({generation_ + 1, nullptr, &identity_}).error().kind,
            ProfileErrorKind::Conflict);
  EXPECT_EQ(create({generation_ + 2, &installed, &identity_}).error().kind,
            ProfileErrorKind::Conflict);
  // Outside a transaction nothing is created.
  EXPECT_EQ(create_price_execution_tables(db_, {generation_ + 1, &installed, &identity_},
                                          installed)
                .error()
                .kind,
            ProfileErrorKind::Database);
  // Also shows that the two refused attempts above left no table behind.
  EXPECT_FALSE(price_table_exists(db_, price_sql::kExecutionsTable).value());
}

// One execution taken through to settlement, each phase appended in its own transaction by
// append_chain, then replayed from the stored rows.
TEST_F(PriceTablesTest, AWholeRoadAppendsAndReplaysToItsState) {
  start();
  const auto cells = world_.cells({"claim_dispatch", "server", "provider", "out_submitted",
                                   "readback", "settlement", "t_settled"});
  const auto chain = sign_chain(kExecutionId, cells);
  append_chain(cells, chain);
  auto list = replay();
  ASSERT_TRUE(list.ok()) << profile_error_debug_text(list.error());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].state, ExecutionState::TerminalSettled);
  // Each append adds one journal entry: `prepared`, which the world puts in front of the named
  // cells, and the seven named ones make 8. The execution count stays at 1, since later phases
  // belong to the same execution.
  EXPECT_EQ(head_->sequence, 8u);
  EXPECT_EQ(head_->execution_count, 1u);
  auto found = find_replayed_execution(db_, snapshot(), kExecutionId, memo_);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->latest, chain.back());
  // An unknown id in a store that replays well is Missing, which callers can tell apart from a
  // failed replay.
  EXPECT_EQ(find_replayed_execution(db_, snapshot(), kExecutionId + "x", memo_).error().kind,
            ProfileErrorKind::Missing);
}

TEST_F(PriceTablesTest, PreparedIsIdempotentAndOneOpenExecutionPerRig) {
  start();
  const auto cells = world_.cells({"claim_not_sent", "t_not_sent"});
  const auto chain = sign_chain(kExecutionId, cells);
  ASSERT_TRUE(append(chain[0], ExecutionPhase::Prepared).ok());
  const std::uint64_t rows = journal_rows();
  // The same bytes again: success, nothing written.
  ASSERT_TRUE(append(chain[0], ExecutionPhase::Prepared).ok());
  // signed_append did sign a new entry and head for the repeat, but apply() adopts them only when
  // the journal grew. So head_ and generation_ still match the store for the appends that follow.
  EXPECT_EQ(journal_rows(), rows);
  // Other bytes under the same id.
  const auto resigned = sign_chain(kExecutionId, {cells[0]}, T0 + 99);
  // The later signing time changes the envelope's bytes while the execution id stays, so this is a
  // different `prepared` and not a repeat.
  EXPECT_EQ(append(resigned[0], ExecutionPhase::Prepared).error().kind,
            ProfileErrorKind::Conflict);

  // Another execution of the same rig waits for this one's terminal cell.
  AuthorityWorld other;
  other.authority.execution_id = "execution-2";
  // The same rig as the first execution, and also the default rig of append(). Both must agree,
  // because an append is checked against the rig it names.
  other.authority.rig_id = "42";
  AuthorityWorld rebuilt;  // the payloads of the changed authority
  rebuilt.authority = other.authority;
  const std::string text = prepared_authority_to_value(rebuilt.authority).dump();
  const std::vector<Cell> second = {
      {ExecutionPhase::Prepared, PreparedPayload{bytes_of(text), "0.00012", kKeyHash}}};
  const auto second_chain = sign_chain("execution-2", second, T0 + 50);
  // Refused while the first execution has only `prepared`. apply() returns before its commit, so
  // the attempt is rolled back and the same envelope can be tried again below.
  EXPECT_EQ(append(second_chain[0], ExecutionPhase::Prepared).error().kind,
            ProfileErrorKind::Pending);
  // Starting the claim does not free the rig: the first execution is still open, so the second one
  // is Pending again.
  ASSERT_TRUE(append(chain[1], ExecutionPhase::ClaimStarted).ok());
  EXPECT_EQ(append(second_chain[0], ExecutionPhase::Prepared).error().kind,
            ProfileErrorKind::Pending);
  ASSERT_TRUE(append(chain[2], ExecutionPhase::Terminal).ok());
  ASSERT_TRUE(append(second_chain[0], ExecutionPhase::Prepared).ok());
  auto list = replay();
  ASSERT_TRUE(list.ok()) << profile_error_debug_text(list.error());
  ASSERT_EQ(list->size(), 2u);
  // The older execution comes first, and its terminal phase is what let the second one in.
  EXPECT_EQ((*list)[0].state, ExecutionState::TerminalNotSent);
  EXPECT_EQ((*list)[1].state, ExecutionState::PreparedOnly);
}

// The rows are read in the table's own order only when it is the replay's:
// an execution whose generation was moved before an older one's is
// replayed first, as the ordered statement finds it.
TEST_F(PriceTablesTest, TheReplayKeepsItsOrderWhenTheTablesOrderDiffers) {
  start();
  const auto cells = world_.cells({"claim_not_sent", "t_not_sent"});
  append_chain(cells, sign_chain(kExecutionId, cells));
  AuthorityWorld other;
  other.authority.execution_id = "execution-2";
  other.authority.rig_id = "42";
  AuthorityWorld rebuilt;
  rebuilt.authority = other.authority;
  const std::string text = prepared_authority_to_value(rebuilt.authority).dump();
  const std::vector<Cell> second = {
      {ExecutionPhase::Prepared, PreparedPayload{bytes_of(text), "0.00012", kKeyHash}}};
  ASSERT_TRUE(append(sign_chain("execution-2", second, T0 + 50)[0], ExecutionPhase::Prepared).ok());
  auto in_order = replay();
  ASSERT_TRUE(in_order.ok()) << profile_error_debug_text(in_order.error());
  ASSERT_EQ(in_order->size(), 2u);
  EXPECT_EQ((*in_order)[0].state, ExecutionState::TerminalNotSent);

  // The row keeps its place in the table, after the first execution, while its generation now
  // sorts before it. Table order and replay order therefore disagree.
  store_test::exec_sql(db_, "UPDATE bw_provider_price_executions SET created_generation=1 WHERE "
                            "execution_id='execution-2'");
  // An empty memo, so no list held by memo_ can supply the order.
  PriceReplayMemo none;
  auto moved = verify_price_journal_replay(db_, snapshot(), none);
  ASSERT_TRUE(moved.ok()) << profile_error_debug_text(moved.error());
  ASSERT_EQ(moved->size(), 2u);
  // Reading in table order would have put this execution second. The replay still succeeds, so the
  // moved generation changes the order and nothing else.
  EXPECT_EQ((*moved)[0].execution_id(), "execution-2");
  EXPECT_EQ((*moved)[0].state, ExecutionState::PreparedOnly);
  EXPECT_EQ((*moved)[1].state, ExecutionState::TerminalNotSent);
}

TEST_F(PriceTablesTest, LaterCellsAreWrittenOnceAfterTheLatestEnvelope) {
  start();
  const auto cells = world_.cells({"claim_dispatch", "server"});
  const auto chain = sign_chain(kExecutionId, cells);
  // No row for the execution yet.
  EXPECT_EQ(append(chain[1], ExecutionPhase::ClaimStarted).error().kind,
            ProfileErrorKind::Database);
  ASSERT_TRUE(append(chain[0], ExecutionPhase::Prepared).ok());
  ASSERT_TRUE(append(chain[1], ExecutionPhase::ClaimStarted).ok());
  // The very same bytes are refused here: only `prepared` may be repeated, a later cell is written
  // once.
  EXPECT_EQ(append(chain[1], ExecutionPhase::ClaimStarted).error().kind,
            ProfileErrorKind::Conflict);
  // A link to `prepared` skips the filled claim_started.
  auto skipping = sign_next_price_envelope(chain[0], T0 + 20, cells[2].payload,
                                           testing::installation_key(),
                                           testing::installation_verifier());
  ASSERT_TRUE(skipping.ok());
  // The server_claim cell is still empty, so the refusal comes from the link: the envelope follows
  // `prepared`, while the latest one stored is claim_started.
  EXPECT_EQ(append(*skipping, ExecutionPhase::ServerClaim).error().kind,
            ProfileErrorKind::Binding);
  // Another rig or key hash than the execution's.
  EXPECT_EQ(append(chain[2], ExecutionPhase::ServerClaim, "43").error().kind,
            ProfileErrorKind::Binding);
  // An empty BLOB counts as written.
  exec_sql(db_, "UPDATE bw_provider_price_executions SET server_claim=X''");
  EXPECT_EQ(append(chain[2], ExecutionPhase::ServerClaim).error().kind,
            ProfileErrorKind::Conflict);
  // NULL means not written. Once the cell is back to NULL, the envelope that was just refused is
  // accepted, so the refusals left no trace.
  exec_sql(db_, "UPDATE bw_provider_price_executions SET server_claim=NULL");
  ASSERT_TRUE(append(chain[2], ExecutionPhase::ServerClaim).ok());
  EXPECT_EQ(replay()->front().state, ExecutionState::ServerClaimRecorded);
}

TEST_F(PriceTablesTest, AnAppendWithoutMatchingJournalRecordsIsRefused) {
  start();
  const auto cells = world_.cells({});
  const auto chain = sign_chain(kExecutionId, cells);
  // The two empty optionals stand where signed_append puts the journal entry and the new head.
  PriceExecutionAppend unsigned_append{kKeyHash, "42", chain[0], std::nullopt, std::nullopt,
                                       ExecutionPhase::Prepared};
  EXPECT_EQ(rolled_back([&] {
              return append_price_execution_phase(db_, snapshot(), unsigned_append, memo_);
            }).error().kind,
            ProfileErrorKind::Binding);
  // Signed for the next generation but not applied, so head_ stays the old one and snapshot()
  // below does not carry this append's head.
  auto a = signed_append(chain[0], ExecutionPhase::Prepared);
  // The document does not carry the append's head.
  EXPECT_EQ(rolled_back([&] { return append_price_execution_phase(db_, snapshot(), a, memo_); })
                .error()
                .kind,
            ProfileErrorKind::Binding);
  // A complete append outside a transaction is refused before it writes.
  const PriceJournalSnapshot next{generation_ + 1, &*a.head, &identity_};
  // Snapshot, entry and head agree this time; only the transaction is absent.
  EXPECT_EQ(append_price_execution_phase(db_, next, a, memo_).error().kind,
            ProfileErrorKind::Database);
  // Changed after signing, so the phase asked for and the phase in the signed entry differ.
  a.phase = ExecutionPhase::Armed;  // the entry names `prepared`
  EXPECT_EQ(apply(a).error().kind, ProfileErrorKind::Binding);
  // Signing accepts this rig id, so it is the append that has to refuse it.
  a = signed_append(chain[0], ExecutionPhase::Prepared, "rig 42");
  EXPECT_EQ(apply(a).error().kind, ProfileErrorKind::Binding);
  // None of the refusals above left an execution row.
  EXPECT_EQ(count_of(db_, "SELECT count(*) FROM bw_provider_price_executions"), 0u);
}

TEST_F(PriceTablesTest, TamperingWithAnyByteOfAnyStoredCellOrJournalRowFailsTheReplay) {
  start();
  const auto cells = world_.cells({"claim_dispatch", "server", "provider", "out_unknown"});
  append_chain(cells, sign_chain(kExecutionId, cells));
  ASSERT_TRUE(replay().ok());
  struct Target {
    std::string column;
    std::string table;
  };
  std::vector<Target> targets;
  // Exactly the columns this chain fills. Cells left NULL must stay out of the list: they have no
  // byte to flip, and size() - 1 would wrap around.
  for (const char* c : {"prepared", "claim_started", "server_claim", "provider_claim",
                        "write_outcome"}) {
    targets.push_back({c, "bw_provider_price_executions"});
  }
  targets.push_back({"entry", "bw_provider_price_journal"});
  for (const Target& t : targets) {
    // One execution means one row, reached with an empty WHERE. The journal has one row for each
    // of the five appended phases, addressed by sequence from 1.
    const std::uint64_t rows =
        t.table == "bw_provider_price_journal" ? journal_rows() : std::uint64_t{1};
    for (std::uint64_t r = 1; r <= rows; ++r) {
      const std::string where =
          t.table == "bw_provider_price_journal" ? " WHERE sequence=" + std::to_string(r) : "";
      const std::string cell = read_blob(db_, t.table, t.column, where);
      // First, middle and last byte: each flipped alone fails the replay.
      for (std::size_t at : {std::size_t{0}, cell.size() / 2, cell.size() - 1}) {
        std::string flipped = cell;
        // XOR with 1 changes the lowest bit, so the byte always differs from the stored one.
        flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
        write_blob(db_, t.table, t.column, where, flipped);
        auto tampered = replay();
        EXPECT_FALSE(tampered.ok()) << t.column << " row " << r << " byte " << at;
        // Put back before the next flip, otherwise a later failure could come from an earlier
        // change.
        write_blob(db_, t.table, t.column, where, cell);
      }
    }
  }
  // The store replays again, so the failures came from the flips and each restore was exact.
  ASSERT_TRUE(replay().ok());
}

// Journal rows crafted directly: one execution with `prepared` and
// `claim_started` filled, and entries announcing them in the given order.
class CraftedJournal : public PriceTablesTest {
 protected:
  // `edit` changes the first entry, which is then signed again and named as
  // the head's tail.
  ProfileResult<std::vector<OpenPriceExecution>> replay_with_entries(
      const std::vector<std::size_t>& order,
      const std::function<void(JournalEntry&)>& edit = nullptr) {
    // Creates the tables, so they must not exist yet; a caller that runs this twice drops them
    // first.
    start();
    const auto cells = world_.cells({"claim_dispatch"});
    const auto chain = sign_chain(kExecutionId, cells);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_.handle(),
                       "INSERT INTO bw_provider_price_executions(execution_id,key_hash,rig_id,prepared,"
                       "claim_started,created_generation) VALUES(?1,?2,'42',?3,?4,?5)",
                       -1, &s, nullptr);
    // Both cells are filled whatever `order` says. That is how a journal can be made to disagree
    // with its execution row.
    const std::string prepared = write_price_envelope(chain[0]).value();
    const std::string claim = write_price_envelope(chain[1]).value();
    sqlite3_bind_text(s, 1, kExecutionId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, kKeyHash.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 3, prepared.data(), static_cast<int>(prepared.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 4, claim.data(), static_cast<int>(claim.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 5, static_cast<std::int64_t>(generation_));
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    for (std::size_t i : order) {
      JournalStep step{kExecutionId, cells[i].phase, price_envelope_digest(chain[i]).value()};
      // Each entry is signed after the current head, as a real append would do, so signatures and
      // links hold. Only the order of phases is wrong, and writing the row directly avoids the
      // append's own checks.
      auto signed_step = sign_price_journal_step(*head_, step, generation_ + 1,
                                                 testing::installation_key(),
                                                 testing::installation_verifier());
      EXPECT_TRUE(signed_step.ok());
      if (edit && signed_step->entry.sequence == 1) {
        edit(signed_step->entry);
        // The edit voids the old signature. Signing again means a refusal must come from the
        // edited value and not from a bad signature.
        signed_step->entry.signature = sign_record_bytes(
            testing::installation_key(),
            price_journal_entry_kind().signing_bytes(signed_step->entry).value());
        // Taken after the new signature, from the entry in its final form. The head is then signed
        // again so that it names this entry as its tail.
        signed_step->head.tail_digest = price_journal_entry_digest(signed_step->entry).value();
        signed_step->head = journal_test::signed_as_is(signed_step->head);
      }
      const std::string entry = encode_price_journal_entry(signed_step->entry).value();
      sqlite3_prepare_v2(db_.handle(),
                         "INSERT INTO bw_provider_price_journal(sequence,entry) VALUES(?1,?2)", -1,
                         &s, nullptr);
      sqlite3_bind_int64(s, 1, static_cast<std::int64_t>(signed_step->entry.sequence));
      sqlite3_bind_blob(s, 2, entry.data(), static_cast<int>(entry.size()), SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
      sqlite3_finalize(s);
      // The next entry is signed after this head, so it links to the edited entry too, and the
      // generation moves along as it does in apply().
      head_ = signed_step->head;
      ++generation_;
    }
    return replay();
  }
};

// The control for the cases below: rows crafted by this helper replay when the order is right, so
// a failure there is due to the order or the tampering.
TEST_F(CraftedJournal, EntriesInPhaseOrderReplay) {
  auto list = replay_with_entries({0, 1});
  ASSERT_TRUE(list.ok()) << profile_error_debug_text(list.error());
  EXPECT_EQ(list->front().state, ExecutionState::ClaimStarted);
}

TEST_F(CraftedJournal, BrokenJournalsAreBinding) {
  struct Case {
    const char* name;
    std::vector<std::size_t> order;
    const char* tamper;  // run after the rows are written
  };
  // Indices into the chain: 0 is `prepared`, 1 is claim_started. In the last case the journal
  // still has two rows, so their number alone shows nothing; the gap between 1 and 3 does.
  const std::vector<Case> cases = {
      {"claim_started before prepared", {1, 0}, nullptr},
      {"a phase named twice", {0, 1, 1}, nullptr},
      {"a filled phase left out", {0}, nullptr},
      {"second row at sequence 3", {0, 1},
       "UPDATE bw_provider_price_journal SET sequence=3 WHERE sequence=2"},
  };
  for (const Case& c : cases) {
    // Back to the fixture's first state, since each case calls start(), which refuses to create
    // tables that exist.
    exec_sql(db_, "DROP TABLE IF EXISTS bw_provider_price_executions");
    exec_sql(db_, "DROP TABLE IF EXISTS bw_provider_price_journal");
    head_.reset();
    generation_ = 3;
    auto list = replay_with_entries(c.order);
    if (c.tamper != nullptr) {
      exec_sql(db_, c.tamper);
      // The untampered journal is the valid order 0, 1, so only the replay after the change counts
      // for this case.
      list = replay();
    }
    ASSERT_FALSE(list.ok()) << c.name;
    EXPECT_EQ(list.error().kind, ProfileErrorKind::Binding) << c.name;
  }
}

TEST_F(CraftedJournal, TheFirstEntryFollowsTheEmptyTail) {
  // Signed, and named by a signed head, but not starting at 64 zeros.
  auto list = replay_with_entries({0, 1}, [](JournalEntry& e) {
    // Same length and still hex digits, so the digest is well formed and only its value is wrong
    // for a first entry.
    e.previous_digest = std::string(64, '1');
  });
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().kind, ProfileErrorKind::Binding);
}

}  // namespace
}  // namespace bw::price_tables_test
