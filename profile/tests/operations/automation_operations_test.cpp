// The automation operations on a verified profile: the cycle road through
// the handle, which failures keep the handle usable and which revoke it,
// the 1000-result limit of a cycle's results, and the history window before
// and after the order index is installed.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/pricing/pending.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/automation/automation_writes.h"
#include "profile/operations/automation/history_index_operation.h"
#include "profile/operations/automation/readers_in_transaction.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/tests/automation/checks/cycle_store_fixture.h"
#include "profile/tests/automation/mutations/mutation_test_db.h"
#include "profile/tests/operations/handle_under_test.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"
#include "testing/fake_clock.h"

namespace bw {
namespace {

using operations_test::HandleUnderTest;
using operations_test::kind_of;
using K = ProfileErrorKind;

// Each test gets a verified profile opened as a ProfileHandle, and may call reopen to start again
// on a fresh handle. Writes take the generation the caller last saw, so the helpers read it anew
// for each write instead of keeping it.
class AutomationOperations : public store_test::VerifiedProfile {
 public:
  void SetUp() override {
    VerifiedProfile::SetUp();
    reopen();
  }

  // `prepare` runs on a plain connection while no store is open.
  void reopen(const std::function<void(SqliteConnection&)>& prepare = {}) {
    // The old handle goes first, so that no store is open while `prepare` works on its own
    // connection. Disarming clears an admission failure left by an earlier case, which would
    // otherwise hit the opening below.
    handle_.reset();
    checks_.disarm();
    if (prepare) {
      // The plain connection lives only in this block, so it is closed before the store is opened.
      auto db = raw();
      prepare(db);
    }
    auto opened = open();
    ASSERT_TRUE(opened.ok());
    auto handle = ProfileHandle::open_store(std::move(*opened), admission(), checks_.layout_check());
    ASSERT_TRUE(handle.ok());
    handle_.emplace(std::move(*handle));
  }

  // Needs a handle_ that holds a value, which a reopen that ran to its end leaves behind.
  ProfileHandle& access() { return *handle_; }
  // Reads the snapshot through the handle on each call, so it needs a usable handle. It also goes
  // through admission itself: call it before arming a failure that is meant for another operation.
  std::uint64_t generation() { return access().read_profile_snapshot().value().snapshot.generation; }
  std::int64_t revision() { return static_cast<std::int64_t>(load_automation_head(access()).value().revision); }

  // A saved policy, enabled, with an active cycle "cycle-1".
  void active_cycle(const AutomationPolicy& policy) {
    // Kept first, because cycle_start takes both digests from policy_.
    policy_ = policy;
    auto saved = save_automation_policy(access(), generation(), policy_);
    ASSERT_TRUE(saved.ok()) << static_cast<int>(saved.error().kind) << " " << profile_error_name(saved.error().profile.kind);
    // The save has moved the generation, so both numbers are read again here. The times of the
    // fixture rise in order: enabled at 100, cycle started at 200, results at 300.
    ASSERT_TRUE(enable_automation(access(), generation(), revision(), policy_.policy_digest, 100).ok());
    ASSERT_TRUE(start_automation_cycle(access(), generation(), cycle_start("cycle-1")).ok());
  }

  // Takes the revision and stop generation from the head as it stands at the call, so build the
  // value right before the write that uses it. policy_ must already be the saved policy.
  CycleStart cycle_start(const std::string& id) {
    const AutomationHead head = load_automation_head(access()).value();
    return {id,
            policy_.policy_digest,
            policy_.scope_digest,
            static_cast<std::int64_t>(head.revision),
            static_cast<std::int64_t>(head.stop_generation),
            200};
  }

  // A result row written without its permit's checks, for the reads.
  void insert_result(const AutomationResultBinding& binding) {
    // Commits the row as a bare mutation instead of going through record_cycle_result, which would
    // ask for the matching permit.
    auto written = access().commit_profile_mutation(
        generation(), operations_test::automation_batch({InsertResultMutation{binding}}));
    ASSERT_TRUE(written.ok()) << profile_error_name(written.error().profile.kind);
  }

  // Binds to "cycle-1" in every case. The permit id is built from the execution id, so different
  // executions get different permits: "execution-1" gives "permit-execution-1-0000000000".
  static AutomationResultBinding result(const std::string& rig, const std::string& execution,
                                        PricingCurrency currency = PricingCurrency::BTC) {
    return {"cycle-1", rig, execution, "permit-" + execution + "-0000000000", 300, currency};
  }

  // Declared before handle_, which was given a layout check from it. Members are destroyed in
  // reverse order, so the handle goes first.
  HandleUnderTest checks_;
  std::optional<ProfileHandle> handle_;
  AutomationPolicy policy_;
  testing::FakeClock clock_;
};

// Follows one cycle from an empty profile to the stop. The refused calls in between are tried at
// the point where the same or a similar call is not yet, or no longer, allowed, and each must
// leave the handle good for the next step.
TEST_F(AutomationOperations, CycleRoadThroughTheHandle) {
  EXPECT_EQ(load_current_automation_policy(access()).value(), std::nullopt);
  const AutomationPolicy policy = mutation_test::usd_day_policy(std::nullopt);
  // Set by hand because this test does not use active_cycle, and cycle_start reads the digests
  // from here.
  policy_ = policy;
  // Held in a variable so that the check after the save can show that one write moves the
  // generation by exactly one.
  const std::uint64_t start = generation();
  auto saved = save_automation_policy(access(), start, policy);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->generation, start + 1);
  EXPECT_EQ(load_current_automation_policy(access()).value()->policy_digest, policy.policy_digest);
  EXPECT_EQ(load_automation_policy(access(), policy.policy_digest).value().scope_digest, policy.scope_digest);

  // Time 0 is refused as malformed, while a revision one too high is a lost race. Neither revokes,
  // since the enable that follows with the right values succeeds.
  EXPECT_EQ(kind_of(enable_automation(access(), generation(), revision(), policy.policy_digest, 0)), K::Corrupt);
  EXPECT_EQ(kind_of(enable_automation(access(), generation(), revision() + 1, policy.policy_digest, 100)),
            K::Conflict);
  ASSERT_TRUE(enable_automation(access(), generation(), revision(), policy.policy_digest, 100).ok());
  ASSERT_TRUE(reschedule_automation(access(), generation(), revision(), 150, 120).ok());
  EXPECT_EQ(load_automation_head(access()).value().due_at, 150u);
  ASSERT_TRUE(start_automation_cycle(access(), generation(), cycle_start("cycle-1")).ok());
  EXPECT_EQ(load_automation_head(access()).value().active_cycle_id, "cycle-1");
  // A cycle without a result is an empty optional and not an error.
  EXPECT_EQ(load_cycle_result(access(), "cycle-1").value(), std::nullopt);
  EXPECT_EQ(load_automatic_execution_ids(access()).value(), std::vector<std::string>{});

  ASSERT_TRUE(record_cycle_stage(access(), generation(), "cycle-1",
                                 CollectionStage{mutation_test::document("collected")})
                  .ok());
  // A result travels with its permit, which must be the listing-update
  // permit it binds; the permit's own road is the mutation's.
  EXPECT_EQ(kind_of(record_cycle_result(access(), generation(), result("7", "execution-1"), Pending{})),
            K::Binding);
  EXPECT_TRUE(access().usable());
  insert_result(result("7", "execution-1"));
  const AutomationReview review{"review-1", policy.policy_digest, policy.scope_digest,
                                mutation_test::document("review request"), 210};
  // The cycle is still running. The very same review is accepted further down, once the cycle has
  // ended.
  EXPECT_EQ(kind_of(record_automation_review(access(), generation(), review)), K::Conflict);
  // Built once and tried twice: refused while the result is unresolved, accepted after
  // resolve_cycle_result. Nothing else changes between the two tries, so the open result is what
  // holds the cycle back.
  const TerminalStage terminal{CycleOutcome::Applied, 400, "done"};
  EXPECT_EQ(kind_of(record_cycle_stage(access(), generation(), "cycle-1", terminal)), K::Conflict);
  EXPECT_TRUE(access().usable());

  auto one = load_cycle_result(access(), "cycle-1");
  ASSERT_TRUE(one.ok());
  ASSERT_TRUE(one->has_value());
  EXPECT_EQ((*one)->binding.provider_execution_id, "execution-1");
  // History marks the executions automatic cycles started.
  EXPECT_EQ(load_automatic_execution_ids(access()).value(), std::vector<std::string>{"execution-1"});
  // With a limit of 1 and one stored result the page is full, yet it has no cursor: a cursor is
  // given only when more rows follow.
  auto unresolved = fetch_unresolved_results_page(access(), std::nullopt, 1);
  ASSERT_TRUE(unresolved.ok());
  ASSERT_EQ(unresolved->results.size(), 1u);
  EXPECT_EQ(unresolved->next_after, std::nullopt);

  const ResultResolution resolution{std::string(64, 'e'), 350, ResultOutcome::Applied};
  ASSERT_TRUE(resolve_cycle_result(access(), generation(), "execution-1", resolution).ok());
  // Resolving is not idempotent: even an identical second resolution is a Conflict.
  EXPECT_EQ(kind_of(resolve_cycle_result(access(), generation(), "execution-1", resolution)), K::Conflict);
  ASSERT_TRUE(record_cycle_stage(access(), generation(), "cycle-1", terminal).ok());

  // The terminal stage does two things at once: it frees the head from its active cycle and makes
  // the cycle show up in the history.
  EXPECT_EQ(load_automation_head(access()).value().active_cycle_id, std::nullopt);
  auto latest = load_latest_automation_history(access());
  ASSERT_TRUE(latest.ok());
  ASSERT_TRUE(latest->has_value());
  EXPECT_EQ((*latest)->cycle_id, "cycle-1");
  EXPECT_EQ((*latest)->detail_code, "done");
  // 256 is the largest page size accepted here; 257 is refused in the tests below.
  auto page = fetch_automation_history_page(access(), std::nullopt, 256);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(page->next_after, std::nullopt);
  EXPECT_TRUE(load_automation_cycle_state(access(), "cycle-1").value().terminal.has_value());

  ASSERT_TRUE(record_automation_review(access(), generation(), review).ok());
  const ReviewAttempt attempt{"review-1", std::string(64, 'a'), 220, ReviewAttemptOutcome::Completed};
  ASSERT_TRUE(record_review_attempt(access(), generation(), attempt).ok());
  ASSERT_TRUE(complete_automation_review(access(), generation(), "review-1", mutation_test::document("reply")).ok());
  // A review takes one reply. Completing it again fails even with the same document.
  EXPECT_EQ(kind_of(complete_automation_review(access(), generation(), "review-1", mutation_test::document("reply"))),
            K::Conflict);
  auto stored = load_automation_review(access(), "review-1");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->reply, mutation_test::document("reply"));

  ASSERT_TRUE(stop_automation(access(), generation(), revision()).ok());
  EXPECT_FALSE(load_automation_head(access()).value().enabled);
  auto updates = set_automatic_updates(access(), generation(), true);
  ASSERT_TRUE(updates.ok());
  EXPECT_TRUE(updates->document.automatic_updates);
  // Reads the profile again to show that the flag was stored, and not just set in the returned
  // document.
  EXPECT_TRUE(access().read_profile_snapshot().value().snapshot.document.automatic_updates);
  EXPECT_TRUE(access().usable());
}

// One table of failures: which leave the handle usable and which revoke it.
TEST_F(AutomationOperations, WhichFailuresKeepTheHandleUsable) {
  // One row of the table. The call gets the fixture as an argument and runs later, against the
  // handle that the loop has just opened; `expected` is compared as a whole error, both kind and
  // profile error.
  struct Case {
    const char* name;
    std::function<StorageStatus(AutomationOperations&)> call;
    StorageError expected;
    bool usable_after;
  };
  // Drops the value of a result and keeps its error, so that operations with different return
  // types fit the one signature of Case.
  const auto as_status = [](auto result) -> StorageStatus {
    if (result) return Ok<StorageError>();
    return Err{result.error()};
  };
  const auto profile = [](K kind) { return StorageError{StorageErrorKind::Profile, ProfileError{kind}}; };
  // Admission failures come back as Changed, without a ProfileError kind of their own.
  const StorageError changed{StorageErrorKind::Changed};
  const std::vector<Case> cases = {
      {"full-form reader refuses its page size",
       [&](AutomationOperations& t) { return as_status(fetch_automation_history_page(t.access(), std::nullopt, 0)); },
       profile(K::Corrupt), true},
      {"full-form reader finds no cycle",
       [&](AutomationOperations& t) { return as_status(load_automation_cycle_state(t.access(), "missing")); },
       profile(K::Database), true},
      {"full-form unresolved page of 257",
       [&](AutomationOperations& t) { return as_status(fetch_unresolved_results_page(t.access(), std::nullopt, 257)); },
       profile(K::Corrupt), true},
      {"full-form admission fails before the body",
       [&](AutomationOperations& t) {
         // The number says which admission is the first to fail. A full-form reader is admitted
         // once before its body and once after it, so 1 fails before anything is read and 2 fails
         // after the body has run.
         t.checks_.fail_admission_from(1);
         return as_status(load_current_automation_policy(t.access()));
       },
       changed, false},
      {"full-form admission fails after the body",
       [&](AutomationOperations& t) {
         // The body has already read its answer, but the failed second admission discards it and
         // revokes the handle.
         t.checks_.fail_admission_from(2);
         return as_status(load_current_automation_policy(t.access()));
       },
       changed, false},
      {"snapshot-form reader needs the order index",
       [&](AutomationOperations& t) {
         // The arguments are valid, so the refusal comes from the index that the loop drops before
         // each case.
         return as_status(fetch_automation_history_window(t.access(), 0, std::nullopt, 10));
       },
       profile(K::AutomationIndexRequired), true},
      {"snapshot-form admission fails after the snapshot read",
       [&](AutomationOperations& t) {
         // The snapshot read uses up admissions 1 and 2, so the third is the reader's own. Its
         // failure fails this call but does not revoke, unlike the next case, where the snapshot
         // read itself is refused.
         t.checks_.fail_admission_from(3);
         return as_status(load_automation_head(t.access()));
       },
       changed, true},
      {"snapshot-form snapshot read fails",
       [&](AutomationOperations& t) {
         t.checks_.fail_admission_from(1);
         return as_status(load_automation_review(t.access(), "review-1"));
       },
       changed, false},
      {"write loses the head revision",
       [&](AutomationOperations& t) { return as_status(stop_automation(t.access(), t.generation(), 99)); },
       profile(K::Conflict), true},
      {"write at a stale generation",
       [&](AutomationOperations& t) { return as_status(stop_automation(t.access(), t.generation() - 1, 0)); },
       profile(K::Conflict), true},
      {"write at the largest generation",
       [&](AutomationOperations& t) {
         // The next generation after this value would wrap to 0. It must end as an ordinary
         // Conflict.
         return as_status(stop_automation(t.access(), std::numeric_limits<std::uint64_t>::max(), 0));
       },
       profile(K::Conflict), true},
      {"write of a malformed time",
       [&](AutomationOperations& t) {
         // The due time is 0, which is refused as malformed before it can cost the handle.
         return as_status(reschedule_automation(t.access(), t.generation(), 0, 0, std::nullopt));
       },
       profile(K::Corrupt), true},
      {"write for a review that is not stored",
       [&](AutomationOperations& t) {
         // A write that finds its row missing revokes the handle, whereas the reader that finds no
         // cycle, further up, gives the same Database kind and keeps it usable.
         const ReviewAttempt attempt{"review-9", std::string(64, 'a'), 220, ReviewAttemptOutcome::Held};
         return as_status(record_review_attempt(t.access(), t.generation(), attempt));
       },
       profile(K::Database), false},
      {"write whose admission fails after the commit",
       [&](AutomationOperations& t) {
         // Read before arming, since reading the generation would use up admissions of its own.
         // The write then passes three admissions and fails on the fourth, after its commit, so
         // the stop may be stored although the caller gets an error.
         const std::uint64_t g = t.generation();
         t.checks_.fail_admission_from(4);
         return as_status(stop_automation(t.access(), g, 0));
       },
       changed, false},
      {"index install at time 0",
       [&](AutomationOperations& t) { return as_status(install_automation_history_index(t.access(), 0, t.clock_)); },
       profile(K::Corrupt), true},
      {"index install whose admission fails",
       [&](AutomationOperations& t) {
         // The time is valid here, so the error can only come from the refused admission.
         t.checks_.fail_admission_from(1);
         return as_status(install_automation_history_index(t.access(), 1'766'000'000, t.clock_));
       },
       changed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a profile whose history order index is missing.
    reopen([](SqliteConnection& db) {
      // IF EXISTS is needed from the second case on: the profile is not rebuilt between cases, and
      // opening it does not bring the index back.
      automation_test::exec_sql(db, "DROP INDEX IF EXISTS bw_native_automation_history_terminal_order");
    });
    const StorageStatus status = c.call(*this);
    // Must be fatal, because error() below is read on the strength of it. It ends the whole table,
    // not just this case.
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.expected);
    EXPECT_EQ(access().usable(), c.usable_after);
    if (!c.usable_after) {
      // After a revocation readers and writers alike answer Revoked. The write gets a plain 0 as
      // its generation, because generation() needs a handle that can still read.
      EXPECT_EQ(kind_of(load_automation_head(access())), K::Revoked);
      EXPECT_EQ(kind_of(stop_automation(access(), 0, 0)), K::Revoked);
    }
  }
}

// A reader's own failure keeps the handle usable; a Database failure also
// withdraws the connection's trust, a refusal such as Corrupt does not.
TEST_F(AutomationOperations, ReaderFailuresAndTheConnectionsTrust) {
  // One above the largest page size. The request is refused, which says nothing about the
  // database, so the trust stays.
  EXPECT_EQ(kind_of(fetch_automation_history_page(access(), std::nullopt, 257)), K::Corrupt);
  EXPECT_TRUE(access().store().trusted());

  EXPECT_EQ(kind_of(load_automation_cycle_state(access(), "missing")), K::Database);
  EXPECT_TRUE(access().usable());
  EXPECT_FALSE(access().store().trusted());
  // The distrusted store refuses the next admission, which revokes.
  EXPECT_FALSE(load_current_automation_policy(access()).ok());
  EXPECT_FALSE(access().usable());
}

// Earlier-schema pricing written beside the open handle (on its own
// connection, the only one the lock admits) fails the next full-form read,
// which revokes.
TEST_F(AutomationOperations, EarlierSchemaPricingRevokesEveryRead) {
  // Written straight through the connection and not as a profile mutation, so nothing checks it
  // until the next read.
  ASSERT_TRUE(access()
                  .store()
                  .connection()
                  .execute("INSERT INTO rig_policies VALUES('7','BTC',0,'{\"auto_enabled\":true}',1)")
                  .ok());
  // The first read names the cause and revokes; the second finds the handle revoked and no longer
  // reports the cause.
  EXPECT_EQ(kind_of(load_cycle_results(access(), "cycle-1")), K::CutoverRequired);
  EXPECT_FALSE(access().usable());
  EXPECT_EQ(kind_of(load_cycle_results(access(), "cycle-1")), K::Revoked);
}

TEST_F(AutomationOperations, CycleResultsUpToAThousand) {
  // The first policy of the profile: no predecessor.
  const AutomationPolicy p = automation_checks_test::policy_over_rigs(1000);
  // The policy is built again from its parts with no predecessor, so that its digests are those of
  // a first policy and the save accepts it.
  active_cycle(build_automation_policy(std::nullopt, p.created_at, p.descriptor, p.controls, p.scope_kind, p.members,
                                       p.bounds)
                   .value());
  std::vector<AutomationWrite> writes;
  for (int rig = 1; rig <= 1000; ++rig) {
    char execution[32];
    // Padding to four digits makes the text order of the ids the same as their number order.
    // "execution-0001" takes 15 bytes with its terminator, well within the buffer.
    std::snprintf(execution, sizeof execution, "execution-%04d", rig);
    writes.push_back(InsertResultMutation{result(std::to_string(rig), execution)});
  }
  // All 1000 rows go in one batch and so need one generation and one commit.
  ASSERT_TRUE(access().commit_profile_mutation(generation(), operations_test::automation_batch(std::move(writes))).ok());

  auto all = load_cycle_results(access(), "cycle-1");
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 1000u);
  EXPECT_EQ(all->front().binding.rig_id, "1");
  // Sorting rig ids as text would put "1000" fourth, after "1", "10" and "100", and "999" last.
  EXPECT_EQ(all->back().binding.rig_id, "1000");
  // The reader for a single result does not pick one of many: more than one result is a Binding
  // error.
  EXPECT_EQ(kind_of(load_cycle_result(access(), "cycle-1")), K::Binding);

  // Result 1001. Rig 1 already has a BTC result, so this one uses LTC. The reader then fails with
  // Overflow instead of returning the first 1000.
  insert_result(result("1", "execution-1001", PricingCurrency::LTC));
  EXPECT_EQ(kind_of(load_cycle_results(access(), "cycle-1")), K::Overflow);
  EXPECT_TRUE(access().usable());
}

TEST_F(AutomationOperations, HistoryWindowNeedsTheOrderIndex) {
  reopen([](SqliteConnection& db) {
    automation_test::exec_sql(db, "DROP INDEX bw_native_automation_history_terminal_order");
  });
  // A cursor at time 5 cannot continue a window that starts at 10. This and the page size of 0
  // give Corrupt although the index is missing too, so the arguments are checked before the index.
  const HistoryWindowCursor below_since{5, 1};
  EXPECT_EQ(kind_of(fetch_automation_history_window(access(), 10, below_since, 10)), K::Corrupt);
  EXPECT_EQ(kind_of(fetch_automation_history_window(access(), 0, std::nullopt, 0)), K::Corrupt);
  EXPECT_EQ(kind_of(fetch_automation_history_window(access(), 0, std::nullopt, 10)), K::AutomationIndexRequired);
  const std::uint64_t before = generation();

  // The first install returns a value that is not empty; a repeated one returns an empty optional,
  // as there is nothing left to do. The generation stays the same, since the index is not a change
  // of the profile's content.
  auto installed = install_automation_history_index(access(), 1'766'000'000, clock_);
  ASSERT_TRUE(installed.ok());
  ASSERT_TRUE(installed->has_value());
  EXPECT_FALSE((*installed)->empty());
  EXPECT_EQ(generation(), before);

  {
    // The block ends the statement before the handle is used again on the same connection.
    auto stored = access().store().connection().statement("SELECT sql FROM sqlite_master WHERE name=?1");
    ASSERT_TRUE(stored.ok());
    ASSERT_TRUE(stored->bind(1, std::string_view("bw_native_automation_history_terminal_order")).ok());
    ASSERT_TRUE(stored->step().value());
    // The stored text must equal the constant byte for byte, and its length is pinned as well, so
    // an edit of the SQL shows up here.
    EXPECT_EQ(stored->text_column(0).value(), kHistoryTerminalOrderIndexSql);
    EXPECT_EQ(kHistoryTerminalOrderIndexSql.size(), 127u);
  }

  auto window = fetch_automation_history_window(access(), 0, std::nullopt, 10);
  ASSERT_TRUE(window.ok());
  // With the index in place the same request succeeds, and no finished cycle means an empty
  // window.
  EXPECT_TRUE(window->empty());
  auto again = install_automation_history_index(access(), 1'766'000'001, clock_);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, std::nullopt);
  EXPECT_TRUE(access().usable());
}

// The pricing controller's readers inside its own deferred transaction.
TEST_F(AutomationOperations, ReadersInsideTheControllersTransaction) {
  active_cycle(mutation_test::usd_day_policy(std::nullopt));
  // Inserted in reverse, execution-2 before execution-1, so that the first unresolved result
  // checked below cannot be right merely by insertion order.
  insert_result(result("42", "execution-2"));
  insert_result(result("7", "execution-1"));

  SqliteConnection& connection = access().store().connection();
  ASSERT_TRUE(confirm_exclusive_lock(access().store()).ok());
  // One transaction around all the reads gives them a single view of the database. The readers
  // take the connection and the snapshot loaded inside it, and bypass the handle.
  ASSERT_TRUE(connection.execute("BEGIN DEFERRED").ok());
  auto profile = load_verified_profile_snapshot(connection, admission().binding);
  ASSERT_TRUE(profile.ok());
  EXPECT_EQ(read_automation_head_in_tx(connection, profile->snapshot).value().active_cycle_id, "cycle-1");
  EXPECT_EQ(read_current_policy_in_tx(connection, profile->snapshot).value()->policy_digest, policy_.policy_digest);
  EXPECT_EQ(read_automation_policy_in_tx(connection, profile->snapshot, policy_.policy_digest).value().scope_digest,
            policy_.scope_digest);
  EXPECT_EQ(read_automation_cycle_in_tx(connection, profile->snapshot, "cycle-1").value().start.started_at, 200);
  EXPECT_EQ(read_cycle_results_in_tx(connection, profile->snapshot, "cycle-1").value().size(), 2u);
  EXPECT_EQ(read_first_unresolved_result_in_tx(connection, profile->snapshot).value()->provider_execution_id, "execution-1");
  // The cycle is still active, so there is no history entry yet.
  EXPECT_EQ(read_latest_history_in_tx(connection, profile->snapshot).value(), std::nullopt);
  EXPECT_EQ(read_owner_economics_in_tx(connection, profile->snapshot, "7").value(), std::nullopt);
  // A refused page size is just an error value: the transaction stays open and the next reader
  // works in it.
  EXPECT_EQ(page_pending_pricing_in_tx(connection, profile->snapshot, 0).error().kind, K::Corrupt);
  EXPECT_TRUE(page_pricing_history_in_tx(connection, profile->snapshot, 1).value().entries.empty());
  // SQLite does not nest BEGIN, so this transaction has to end before another can start on the
  // connection. The handle is then used once more to show that it was not harmed.
  ASSERT_TRUE(connection.execute("ROLLBACK").ok());
  EXPECT_TRUE(load_automation_head(access()).ok());
}

}  // namespace
}  // namespace bw
