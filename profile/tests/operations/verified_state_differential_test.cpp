// What a handle read answers (the replay kept by the last write, the state
// continued from the rows changed since, the process memo, the write
// frame) against a full verified load on a fresh connection with empty
// memos and every pricing row decoded: after every phase of the listing
// road, a refusal, a rolled-back change, an old cell changed by SQL on the
// handle's own connection, a schema change, a commit by a second
// connection, the head signed again for another registration and bytes
// changed in the file beneath the connection, both give the same error
// kind or the same state, field by field.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "profile/documents/profile_document_load.h"
#include "profile/nonce_store/send_claim.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/open_profile/mutation/profile_row.h"
#include "profile/open_profile/mutation/run_profile_mutation.h"
#include "profile/operations/pricing/price_execution_ops.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/operations/send_pacing/listing_update_send.h"
#include "profile/price_journal/builders/phase_builders.h"
#include "profile/price_journal/exchanges/pricing_table.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/price_journal/tables/price_replay_base.h"
#include "profile/price_journal/tables/price_replay_memo.h"
#include "profile/price_journal/tables/price_tables.h"
#include "profile/sqlite/kept_state_clock.h"
#include "profile/tests/operations/pricing_road_fixture.h"
#include "profile/tests/price_journal/tables/price_replay_base_support.h"
#include "profile/tests/price_journal/tables/verification_counters_test_peer.h"
#include "profile/tests/sqlite/kept_state_clock_test_peer.h"
#include "profile/tests/store/schema/store_test_db.h"

namespace bw::pricing_ops_test {
namespace {

struct Seen {
  std::optional<ProfileErrorKind> error;
  std::optional<ProfileState> state;
};

void expect_same_seen(const Seen& fast, const Seen& full) {
  ASSERT_EQ(fast.error, full.error);
  if (fast.error) return;
  const ProfileState& a = *fast.state;
  const ProfileState& b = *full.state;
  auto same_row = profile_snapshots_equal(a, b);
  ASSERT_TRUE(same_row.ok());
  EXPECT_TRUE(*same_row);
  EXPECT_EQ(a.snapshot.generation, b.snapshot.generation);
  EXPECT_EQ(a.controller_operations.size(), b.controller_operations.size());
  EXPECT_EQ(a.context_pending.has_value(), b.context_pending.has_value());
  EXPECT_EQ(a.rental_extensions.size(), b.rental_extensions.size());
  ASSERT_EQ(a.executions().size(), b.executions().size());
  for (std::size_t i = 0; i < a.executions().size(); ++i) {
    const OpenPriceExecution& x = a.executions()[i];
    const OpenPriceExecution& y = b.executions()[i];
    EXPECT_EQ(x.kind, y.kind);
    EXPECT_EQ(x.state, y.state);
    EXPECT_EQ(x.key_hash, y.key_hash);
    EXPECT_EQ(x.rig_id, y.rig_id);
    EXPECT_EQ(x.prepared, y.prepared);
    EXPECT_EQ(x.latest, y.latest);
    EXPECT_EQ(x.later, y.later);
  }
}

class VerifiedStateDifferential : public PricingRoad {
 protected:
  Seen fast() {
    auto state = handle().read_profile_state();
    if (!state) return {kind_of(state), std::nullopt};
    return {std::nullopt, std::move(*state)};
  }

  // The handle closed, the file loaded in full on a new connection;
  // `between` then runs on that connection before the handle opens again.
  Seen full(const std::function<void(SqliteConnection&)>& between = {}) {
    handle_.reset();
    auto store = open();
    EXPECT_TRUE(store.ok());
    if (!store) return {ProfileErrorKind::Revoked, std::nullopt};
    PriceReplayMemo empty;
    ProfileLoadChecks checks = profile_load_checks(empty);
    checks.pricing_rows = [](SqliteConnection& db, const ProfileSnapshot& snapshot,
                             const InstallationVerifier& verifier) -> ProfileStatus {
      if (auto checked = check_pricing_table(db, snapshot.generation); !checked) return checked;
      auto verified = verify_pricing_table(db, PricingSnapshot{verifier, snapshot.generation});
      if (!verified) return Err{verified.error()};
      return Ok<ProfileError>();
    };
    auto loaded = load_verified_profile(store->connection(), binding_, {}, checks);
    Seen seen = loaded ? Seen{std::nullopt, std::move(*loaded)} : Seen{loaded.error().kind, std::nullopt};
    if (between) between(store->connection());
    auto reopened = ProfileHandle::open_store(std::move(*store), admission(), {});
    EXPECT_TRUE(reopened.ok());
    if (reopened) handle_.emplace(std::move(*reopened));
    return seen;
  }

  void compare(const char* what) {
    SCOPED_TRACE(what);
    const Seen seen = fast();
    expect_same_seen(seen, full());
  }

  // Closed only once no connection is open on the file (see its case).
  int flipped_fd_ = -1;
  void TearDown() override {
    handle_.reset();
    if (flipped_fd_ >= 0) ::close(flipped_fd_);
    PricingRoad::TearDown();
  }

  // The road up to the claim's exchange recorded: the journal, the permit,
  // the prepared execution and the open claim request.
  void walk_to_claim_request() {
    const ListingWorld& w = world();
    ASSERT_TRUE(start_price_journal(handle(), 0, binding_of_store_).ok());
    ASSERT_TRUE(record_pricing_request(handle(), 1, w.road.permit).ok());
    ASSERT_TRUE(complete_pricing_request(handle(), 2, w.road.permit, w.road.permit_ok).ok());
    ASSERT_TRUE(record_execution_prepared(handle(), 3, w.road.execution, key_hash(), credentials(), kAt).ok());
    ASSERT_TRUE(record_pricing_request(handle(), 4, w.road.claim).ok());
  }

  ListingWriteOutcome written() const {
    ListingWriteOutcome out;
    out.result = ListingWriteResult::Written;
    out.request_body_digest = world().road.execution.listing_authority.body_digest;
    out.response_digest = kHexC;
    out.rig_id = 42;
    return out;
  }
};

TEST_F(VerifiedStateDifferential, EveryPhaseARefusalAndARollback) {
  const ListingWorld& w = world();
  ASSERT_TRUE(start_price_journal(handle(), 0, binding_of_store_).ok());
  compare("journal started");
  ASSERT_TRUE(record_pricing_request(handle(), 1, w.road.permit).ok());
  ASSERT_TRUE(complete_pricing_request(handle(), 2, w.road.permit, w.road.permit_ok).ok());
  compare("permit stored");
  ASSERT_TRUE(record_execution_prepared(handle(), 3, w.road.execution, key_hash(), credentials(), kAt).ok());
  compare("prepared");
  ASSERT_TRUE(record_pricing_request(handle(), 4, w.road.claim).ok());
  ASSERT_TRUE(record_dispatch_claim_started(handle(), 5, kExecutionId, w.road.claim, kAt).ok());
  compare("claim started");
  ASSERT_TRUE(complete_pricing_request(handle(), 6, w.road.claim, w.road.claim_ok).ok());
  ASSERT_TRUE(record_server_claim(handle(), 7, kExecutionId, w.road.receipt, kAt).ok());
  compare("server claim");
  auto send = reserve_listing_update_send(handle(), 8, {kExecutionId, w.road.receipt.request_digest}, w.road.receipt,
                                          kAt + 1, credentials(), services());
  ASSERT_TRUE(send.ok()) << profile_error_name(send.error().profile.kind);
  std::uint64_t g = send->generation;
  send->reservation.release();
  compare("provider claim");
  auto outcome = record_listing_write_outcome(handle(), g, kExecutionId, written(), kAt + 2);
  ASSERT_TRUE(outcome.ok());
  g = outcome->state.snapshot.generation;
  compare("write outcome");

  // A refusal: the outcome is written once.
  EXPECT_EQ(kind_of(record_listing_write_outcome(handle(), g, kExecutionId, written(), kAt + 2)),
            ProfileErrorKind::Binding);
  compare("a refused second outcome");

  // A change rolled back after its verification kept the replay.
  const PhaseSigner signer{testing::installation_key(), testing::installation_verifier()};
  auto open_execution = handle().find_open_price_execution(kExecutionId);
  ASSERT_TRUE(open_execution.ok());
  auto built = build_readback_phase(*open_execution, kReadbackReference, kAt + 2, signer);
  ASSERT_TRUE(built.ok()) << profile_error_debug_text(built.error());
  auto refused = handle().commit_profile_mutation(g, [&](ProfileWriteContext& frame) -> ProfileStatus {
    auto entry = prepare_phase_journal_entry_in_transaction(frame.state.snapshot, g, *built, signer);
    if (!entry) return Err{entry.error()};
    if (auto applied = profile_mutation_step(AppendPricePhase{std::move(*entry)})(frame); !applied) return applied;
    return profile_error(ProfileErrorKind::Pending);
  });
  EXPECT_EQ(kind_of(refused), ProfileErrorKind::Pending);
  compare("a rolled-back readback");

  auto readback = record_execution_readback(handle(), g, kExecutionId, kReadbackReference, kAt + 2);
  ASSERT_TRUE(readback.ok());
  g = readback->state.snapshot.generation;
  compare("readback");
  const VerifiedPricingReply settled = stored_reply(w.settlement_text);
  ASSERT_TRUE(record_pricing_request(handle(), g, w.settle).ok());
  ASSERT_TRUE(complete_pricing_request(handle(), g + 1, w.settle, settled).ok());
  auto settlement = record_execution_settlement(handle(), g + 2, kExecutionId, w.settle, settled, kAt + 3);
  ASSERT_TRUE(settlement.ok());
  compare("settlement");
  auto terminal = record_execution_terminal(handle(), settlement->state.snapshot.generation, kExecutionId, kAt + 4);
  ASSERT_TRUE(terminal.ok());
  EXPECT_EQ(terminal->execution.state, ExecutionState::TerminalSettled);
  compare("terminal");
}

// Changes made beside the profile's writes, on the handle's own connection:
// each is seen by the next read exactly as by a full load, then undone.
TEST_F(VerifiedStateDifferential, ChangesBesideTheWritesOnTheSameConnection) {
  const ListingWorld& w = world();
  ASSERT_NO_FATAL_FAILURE(walk_to_claim_request());
  ASSERT_TRUE(record_dispatch_claim_started(handle(), 5, kExecutionId, w.road.claim, kAt).ok());
  struct Case {
    const char* what;
    std::string change;
    const char* undo;
  };
  const Case cases[] = {
      {"an old cell changed", "UPDATE bw_provider_price_executions SET prepared=CAST(prepared||X'20' AS BLOB)",
       "UPDATE bw_provider_price_executions SET prepared=CAST(substr(prepared,1,length(prepared)-1) AS BLOB)"},
      {"an old journal row changed", "UPDATE bw_provider_price_journal SET entry=CAST(entry||X'20' AS BLOB) WHERE sequence=1",
       "UPDATE bw_provider_price_journal SET entry=CAST(substr(entry,1,length(entry)-1) AS BLOB) WHERE sequence=1"},
      {"the same bytes written again", "UPDATE bw_provider_price_executions SET prepared=prepared", nullptr},
      {"a schema change", "CREATE TABLE bw_extra(x)", "DROP TABLE bw_extra"},
      // What the update hook reports only in part: the row REPLACE removes,
      // the rowid a row leaves.
      {"the rows written again by REPLACE",
       "INSERT OR REPLACE INTO bw_provider_price_executions SELECT * FROM bw_provider_price_executions", nullptr},
      {"a cell changed by REPLACE",
       "INSERT OR REPLACE INTO bw_provider_price_executions(" + store_test::execution_columns() + ") SELECT " +
           store_test::execution_columns({{"prepared", "CAST(prepared||X'20' AS BLOB)"}}) +
           " FROM bw_provider_price_executions",
       "UPDATE bw_provider_price_executions SET prepared=CAST(substr(prepared,1,length(prepared)-1) AS BLOB)"},
      {"the rows moved to other rowids", "UPDATE bw_provider_price_executions SET rowid=rowid+1000", nullptr},
      {"the rows moved to other rowids and an earlier generation",
       "UPDATE bw_provider_price_executions SET rowid=rowid+1000,created_generation=created_generation-1",
       "UPDATE bw_provider_price_executions SET created_generation=created_generation+1"},
      {"a pricing row's request changed",
       "UPDATE bw_native_pricing SET request=CAST(request||X'20' AS BLOB) "
       "WHERE rowid=(SELECT max(rowid) FROM bw_native_pricing)",
       "UPDATE bw_native_pricing SET request=CAST(substr(request,1,length(request)-1) AS BLOB) "
       "WHERE rowid=(SELECT max(rowid) FROM bw_native_pricing)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(fast().state.has_value());  // a replay kept before the change
    ASSERT_TRUE(handle().store().connection().execute(c.change).ok());
    const Seen seen = fast();
    expect_same_seen(seen, full([&](SqliteConnection& db) {
                       if (c.undo != nullptr) {
                         ASSERT_TRUE(db.execute(c.undo).ok());
                       }
                     }));
    ASSERT_TRUE(handle_.has_value());
    ASSERT_TRUE(fast().state.has_value());
  }
}

// A savepoint rolled back (which fires no rollback hook) after a replay
// kept its state inside it: there the rows stood at other rowids, so the
// state kept must not be continued over the rows written after.
TEST_F(VerifiedStateDifferential, ASavepointRolledBackAfterAReplayKeptItsState) {
  ASSERT_NO_FATAL_FAILURE(walk_to_claim_request());
  const Seen before = fast();
  ASSERT_TRUE(before.state.has_value());
  const ProfileSnapshot& snapshot = before.state->snapshot;
  const PriceJournalSnapshot view{snapshot.generation, &*snapshot.document.provider_price_journal_head,
                                  &snapshot.document.identity};
  SqliteConnection& own = handle().store().connection();
  PriceReplayMemo memo;
  for (const char* sql :
       {"SAVEPOINT beside",
        "INSERT OR REPLACE INTO bw_provider_price_executions SELECT * FROM bw_provider_price_executions"}) {
    ASSERT_TRUE(own.execute(sql).ok()) << sql;
  }
  ASSERT_TRUE(verify_price_journal_replay(own, view, memo).ok());
  ASSERT_TRUE(holds_price_replay_base(own));
  for (const char* sql : {"ROLLBACK TO beside", "RELEASE beside",
                          "UPDATE bw_provider_price_executions SET prepared=prepared"}) {
    ASSERT_TRUE(own.execute(sql).ok()) << sql;
  }
  const Seen seen = fast();
  expect_same_seen(seen, full());
  ASSERT_TRUE(seen.state.has_value());
}

// Changes no hook of the handle's connection sees: a commit by a second
// connection (the handle's lock given up for it, as only a test does), the
// journal head signed again for another registration and written as a new
// profile row, and bytes changed in the file itself, found by the full
// replay that a kept state gives way to at idle.
TEST_F(VerifiedStateDifferential, ChangesTheConnectionsHooksDoNotSee) {
  const ListingWorld& w = world();
  ASSERT_NO_FATAL_FAILURE(walk_to_claim_request());
  ASSERT_TRUE(record_dispatch_claim_started(handle(), 5, kExecutionId, w.road.claim, kAt).ok());
  // Both ways each case is compared: the next read, and the next write's
  // own verification seen through the read after it.
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* undo;
  };
  const char* const mend_cell =
      "UPDATE bw_provider_price_executions SET prepared=CAST(X'7B'||substr(prepared,2) AS BLOB)";
  std::size_t flipped_at = 0;
  char flipped_from = 0;
  const Case cases[] = {
      {"a commit by a second connection",
       [&] {
         SqliteConnection& own = handle().store().connection();
         for (const char* sql : {"PRAGMA locking_mode=NORMAL", "SELECT count(*) FROM bw_native_profile"}) {
           auto s = own.statement(sql);
           ASSERT_TRUE(s.ok());
           ASSERT_TRUE(s->step().ok());
         }
         auto other = SqliteConnection::open(db_path(), SQLITE_OPEN_READWRITE);
         ASSERT_TRUE(other.ok());
         // The cell's JSON object made unreadable: the kept state would
         // still be answered if the commit went unseen.
         ASSERT_TRUE(other
                         ->execute("UPDATE bw_provider_price_executions SET "
                                   "prepared=CAST(X'5B'||substr(prepared,2) AS BLOB)")
                         .ok());
         ASSERT_TRUE(other->close_checked().ok());
         for (const char* sql : {"PRAGMA locking_mode=EXCLUSIVE", "BEGIN EXCLUSIVE", "COMMIT"}) {
           auto s = own.statement(sql);
           ASSERT_TRUE(s.ok());
           ASSERT_TRUE(s->step().ok());
         }
       },
       mend_cell},
      {"the head signed for another registration",
       [&] {
         SqliteConnection& own = handle().store().connection();
         auto state = handle().read_profile_state();
         ASSERT_TRUE(state.ok());
         ProfileState next = *state;
         ASSERT_TRUE(next.snapshot.document.provider_price_journal_head.has_value());
         JournalHead& head = *next.snapshot.document.provider_price_journal_head;
         head.registration.storage_id = std::string(32, 'b');
         ASSERT_TRUE(sign_price_journal_head(head, testing::installation_key(), testing::installation_verifier()));
         next.snapshot.generation = state->snapshot.generation + 1;
         ASSERT_TRUE(own.execute("BEGIN IMMEDIATE").ok());
         ASSERT_TRUE(
             update_profile_row(own, next.snapshot, next.custody_blob, state->snapshot.generation).ok());
         ASSERT_TRUE(own.execute("COMMIT").ok());
       },
       nullptr},
      {"bytes changed in the file",
       [&] {
         ASSERT_TRUE(fast().state.has_value());
         // Read and written on a descriptor of its own, which stays open
         // until the handle has closed: closing it would drop the
         // connection's locks.
         flipped_fd_ = ::open(db_path().c_str(), O_RDWR | O_CLOEXEC);
         ASSERT_GE(flipped_fd_, 0);
         struct stat st {};
         ASSERT_EQ(::fstat(flipped_fd_, &st), 0);
         std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
         ASSERT_EQ(::pread(flipped_fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
         // The last stored copy of the execution id, inside a signed cell.
         const std::size_t at = bytes.rfind(kExecutionId);
         ASSERT_NE(at, std::string::npos);
         flipped_at = at;
         flipped_from = bytes[at];
         const char changed = static_cast<char>(bytes[at] ^ 0x01);
         ASSERT_EQ(::pwrite(flipped_fd_, &changed, 1, static_cast<off_t>(at)), 1);
         handle().forget_kept_replays();
       },
       nullptr},
      // The same writer outside the lock with nothing forgotten: the lock is
      // held, and the clock past the interval in which a kept state is
      // continued.
      {"bytes changed in the file, the clock past the full replay's interval",
       [&] {
         ASSERT_TRUE(fast().state.has_value());
         ASSERT_GE(flipped_fd_, 0);
         const char changed = static_cast<char>(flipped_from ^ 0x01);
         ASSERT_EQ(::pwrite(flipped_fd_, &changed, 1, static_cast<off_t>(flipped_at)), 1);
         KeptStateClockTestPeer::advance(kKeptStateInterval + std::chrono::seconds(1));
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(fast().state.has_value());
    c.change();
    const Seen seen = fast();
    expect_same_seen(seen, full([&](SqliteConnection& db) {
                       if (c.undo != nullptr) {
                         ASSERT_TRUE(db.execute(c.undo).ok());
                       }
                       if (flipped_fd_ >= 0) {
                         ASSERT_EQ(::pwrite(flipped_fd_, &flipped_from, 1, static_cast<off_t>(flipped_at)), 1);
                       }
                     }));
    ASSERT_TRUE(handle_.has_value());
  }
}

// After each store write the handle's next read is answered by the replay
// the write verified before COMMIT: no execution row is read again.
TEST_F(VerifiedStateDifferential, AReadAfterAStoreWriteReadsNoRowAgain) {
  const ListingWorld& w = world();
  ASSERT_NO_FATAL_FAILURE(walk_to_claim_request());
  const VerificationCounters before = verification_counters();
  ASSERT_TRUE(record_dispatch_claim_started(handle(), 5, kExecutionId, w.road.claim, kAt).ok());
  const VerificationCounters written = verification_counters().since(before);
  auto read = handle().read_profile_state();
  ASSERT_TRUE(read.ok());
  const VerificationCounters after = verification_counters().since(before);
  EXPECT_EQ(after.full_row_reads, written.full_row_reads);
  EXPECT_EQ(after.row_decodes, written.row_decodes);
  EXPECT_EQ(after.verified_loads, written.verified_loads + 1);
  // The write itself: the load in its transaction, and no load after it.
  EXPECT_EQ(written.verified_loads, 1U);
}

// A load checks the pricing table's anchor, its counts and sums included,
// and its bounds, without decoding every row: a row whose signed bytes
// were changed no longer adds up to the anchor, and the load refuses it
// with the kind a full check of the table gives; once mended, each read of
// the row answers again.
TEST_F(VerifiedStateDifferential, APricingRowChangedAtRestIsRefusedByTheLoad) {
  const ListingWorld& w = world();
  ASSERT_TRUE(record_pricing_request(handle(), 0, w.road.permit).ok());
  ASSERT_TRUE(complete_pricing_request(handle(), 1, w.road.permit, w.road.permit_ok).ok());
  ASSERT_TRUE(record_pricing_request(handle(), 2, w.road.claim).ok());
  const std::string permit_id(pending_request_id(w.road.permit));
  const std::string claim_id(pending_request_id(w.road.claim));
  struct Case {
    const char* what;
    const char* change;
    const char* undo;
    std::function<std::optional<ProfileErrorKind>()> read;
  };
  // The first byte of the stored JSON object made '[': no longer readable.
  const char* const break_reply =
      "UPDATE bw_native_pricing SET response=CAST(X'5B'||substr(response,2) AS BLOB) WHERE response IS NOT NULL";
  const char* const mend_reply =
      "UPDATE bw_native_pricing SET response=CAST(X'7B'||substr(response,2) AS BLOB) WHERE response IS NOT NULL";
  const char* const break_request =
      "UPDATE bw_native_pricing SET request=CAST(X'5B'||substr(request,2) AS BLOB) WHERE response IS NULL";
  const char* const mend_request =
      "UPDATE bw_native_pricing SET request=CAST(X'7B'||substr(request,2) AS BLOB) WHERE response IS NULL";
  const Case cases[] = {
      {"a finished row's reply", break_reply, mend_reply,
       [&] { return kind_of(load_pricing_exchange(handle(), permit_id)); }},
      {"the history", break_reply, mend_reply, [&] { return kind_of(list_pricing_history(handle())); }},
      {"an open request", break_request, mend_request,
       [&] { return kind_of(read_pending_pricing_request(handle(), claim_id)); }},
      {"the open requests", break_request, mend_request,
       [&] { return kind_of(list_pending_pricing_requests(handle())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(handle().store().connection().execute(c.change).ok());
    const Seen load = fast();
    EXPECT_EQ(load.error, ProfileErrorKind::Binding);
    EXPECT_TRUE(c.read().has_value());
    const Seen full_load = full([&](SqliteConnection& db) { ASSERT_TRUE(db.execute(c.undo).ok()); });
    ASSERT_TRUE(full_load.error.has_value());
    EXPECT_EQ(load.error, full_load.error);
    ASSERT_TRUE(handle_.has_value());
    EXPECT_TRUE(c.read() == std::nullopt);
  }
}

}  // namespace
}  // namespace bw::pricing_ops_test
