/*
 * Exercises the mutations that start a cycle, record its stages, bind and resolve its results and
 * end it, run against a SQLite store. Every test begins with a saved and enabled policy and sends
 * its mutations through apply, which commits a success at the next generation and rolls a refusal
 * back. A refused step therefore leaves the head, the rows and generation_ as they were, and later
 * steps build on that. The expected kinds separate malformed input (Corrupt), unknown references
 * or colliding keys (Database), mismatched digests or scope (Binding) and a state that forbids the
 * step (Conflict).
 */
#include <gtest/gtest.h>

#include "profile/price_journal/archive/sealed_byte_packing.h"
#include "profile/tests/automation/mutations/mutation_test_db.h"

namespace bw::mutation_test {
namespace {

class CycleMutations : public MutationDb {
 protected:
  void SetUp() override {
    MutationDb::SetUp();
    // A cycle can start only on an enabled head, so each test begins with the policy saved at
    // generation 2 and enabled at generation 3.
    save_and_enable();
  }
  std::optional<K> stage(const std::string& cycle, CycleStage s) {
    return apply(RecordCycleStageMutation{cycle, std::move(s)});
  }
  static TerminalStage terminal(CycleOutcome outcome = CycleOutcome::Applied) { return {outcome, 400, "done"}; }
  static ResolveResultMutation resolve(const std::string& execution) {
    return {execution, {std::string(64, '9'), 310, ResultOutcome::Applied}};
  }
};

TEST_F(CycleMutations, StartComparesTheHeadItWasPreparedOn) {
  // Holds the head's revision as it is now. The reschedule on the next line moves that revision,
  // which makes this copy stale.
  const CycleStart prepared = cycle_start("c1");
  must(RescheduleAutomationMutation{revision(), 900, std::nullopt});
  EXPECT_EQ(apply(StartCycleMutation{prepared}), K::Conflict);  // revision read before the reschedule

  // Reads the head afresh and changes one field, so each refusal has a single cause. The whole
  // table is built before the first apply, which works because refused mutations do not move the
  // head.
  const auto with = [&](auto change) {
    CycleStart c = cycle_start("c1");
    change(c);
    return StartCycleMutation{c};
  };
  // Form is told apart from meaning: the digest x is malformed and gives Corrupt, while 64 e's are
  // well formed but match no saved policy (Database) or not the policy's scope (Binding). A
  // negative head revision counts as a mismatch, not as malformed input.
  const std::pair<StartCycleMutation, K> refused[] = {
      {with([](CycleStart& c) { c.cycle_id = "c/1"; }), K::Corrupt},
      {with([](CycleStart& c) { c.policy_digest = "x"; }), K::Corrupt},
      {with([](CycleStart& c) { c.started_at = 0; }), K::Corrupt},
      {with([](CycleStart& c) { c.policy_digest = std::string(64, 'e'); }), K::Database},
      {with([](CycleStart& c) { c.scope_digest = std::string(64, 'e'); }), K::Binding},
      {with([](CycleStart& c) { c.stop_generation += 1; }), K::Conflict},
      {with([](CycleStart& c) { c.head_revision = -1; }), K::Conflict},
  };
  for (const auto& [mutation, expected] : refused) {
    EXPECT_EQ(apply(mutation), expected) << mutation.cycle.cycle_id;
  }
  EXPECT_EQ(count("bw_native_automation_cycles"), 0);

  const CycleStart start = cycle_start("c1");
  must(StartCycleMutation{start});
  // The row keeps the revision the start was compared with; the start itself then raises the head
  // by one.
  EXPECT_EQ(query_int(db_, "SELECT head_revision FROM bw_native_automation_cycles"), start.head_revision);
  EXPECT_EQ(revision(), start.head_revision + 1);
  EXPECT_EQ(head().active_cycle_id, "c1");
  EXPECT_EQ(apply(StartCycleMutation{cycle_start("c2")}), K::Conflict);  // another is active

  // Stopping leaves c1 open, and its end is still accepted afterwards. With c1 ended and the head
  // read afresh, only the disabled state is left to refuse c2.
  must(StopAutomationMutation{revision()});
  must(RecordCycleStageMutation{"c1", terminal(CycleOutcome::Cancelled)});
  EXPECT_EQ(apply(StartCycleMutation{cycle_start("c2")}), K::Conflict);  // disabled
}

TEST_F(CycleMutations, StagesAreWrittenOnceWhileTheCycleIsOpen) {
  must(StartCycleMutation{cycle_start("c1")});
  // The bytes of one document with the digest of another: the digest is well formed, so the
  // refusal is Binding, not Corrupt.
  DigestedDocument wrong = document("{\"reply\":1}");
  wrong.sha256 = document("{\"reply\":2}").sha256;
  const std::pair<CycleStage, K> refused[] = {
      {CollectionStage{wrong}, K::Binding},
      {RecommendationStage{document("{}"), wrong}, K::Binding},
      {HeldStage{"Upper"}, K::Corrupt},
      {HeldStage{""}, K::Corrupt},
      {HeldStage{std::string(65, 'h')}, K::Corrupt},
      {PreparedStage{wrong}, K::Binding},
      {TerminalStage{CycleOutcome::Failed, 0, "x"}, K::Corrupt},
      {TerminalStage{CycleOutcome::Failed, 5, "bad code"}, K::Corrupt},
  };
  for (const auto& [s, expected] : refused) EXPECT_EQ(stage("c1", s), expected) << s.index();
  EXPECT_EQ(stage("c2", HeldStage{"x"}), K::Database);  // no such cycle

  // The held text swaps four characters for four and so stays at 64, the longest accepted length,
  // while covering a digit, a hyphen and an underscore.
  const CycleStage stages[] = {
      HeldStage{std::string(64, 'h').replace(0, 4, "a1-_")},
      PreparedStage{document("{\"p\":1}")},
      CollectionStage{document("{\"c\":1}")},
      RecommendationStage{document("{\"q\":1}"), document("{\"r\":1}")},
  };
  for (const CycleStage& s : stages) {
    EXPECT_EQ(stage("c1", s), std::nullopt) << s.index();
    // Even an identical second write is refused, so a stage cannot simply be repeated after a
    // success.
    EXPECT_EQ(stage("c1", s), K::Conflict) << s.index();
  }
  EXPECT_EQ(query_text(db_, "SELECT recommendation_reply FROM bw_native_automation_cycles"), "{\"r\":1}");

  must(RecordCycleStageMutation{"c1", terminal(CycleOutcome::Held)});
  EXPECT_EQ(stage("c1", terminal()), K::Conflict);
  // Succeeds only because the end of c1 has released the head.
  must(StartCycleMutation{cycle_start("c2")});
  EXPECT_EQ(stage("c2", CollectionStage{document("{}")}), std::nullopt);
  EXPECT_EQ(stage("c1", HeldStage{"late"}), K::Conflict);  // ended, though the column is empty
}

TEST_F(CycleMutations, TerminalWaitsForItsResultsAndFillsTheHistory) {
  must(StartCycleMutation{cycle_start("c1")});
  const std::uint64_t started = generation_;
  must(InsertResultMutation{result("c1", "7", "e1")});
  EXPECT_EQ(query_int(db_, "SELECT bound_generation FROM bw_native_automation_results"),
            static_cast<std::int64_t>(generation_));
  // e1 is bound but unresolved, and that alone keeps the cycle from ending. The refused end uses
  // up no generation.
  EXPECT_EQ(stage("c1", terminal()), K::Conflict);
  EXPECT_EQ(count("bw_native_automation_history"), 0);

  must(resolve("e1"));
  must(RecordCycleStageMutation{"c1", terminal(CycleOutcome::Reconciled)});
  // The generations run save 2, enable 3, start 4, insert 5, resolve 6, end 7. The history row
  // thus ends in 7, and the cycle row below reads reconciled:4:7.
  EXPECT_EQ(query_text(db_, "SELECT history_id||':'||cycle_id||':'||outcome||':'||terminal_at||':'||detail_code||"
                            "':'||recorded_generation FROM bw_native_automation_history"),
            "1:c1:reconciled:400:done:" + std::to_string(generation_));
  EXPECT_EQ(query_text(db_, "SELECT terminal_outcome||':'||started_generation||':'||terminal_generation FROM "
                            "bw_native_automation_cycles"),
            "reconciled:" + std::to_string(started) + ":" + std::to_string(generation_));
  EXPECT_EQ(head().active_cycle_id, std::nullopt);

  must(StartCycleMutation{cycle_start("c2")});
  must(RecordCycleStageMutation{"c2", terminal(CycleOutcome::Failed)});
  EXPECT_EQ(query_int(db_, "SELECT history_id FROM bw_native_automation_history WHERE cycle_id='c2'"), 2);
}

TEST_F(CycleMutations, TerminalOfACycleTheHeadDoesNotHoldWritesNothing) {
  must(StartCycleMutation{cycle_start("c1")});
  // The head is freed outside the store's writes; the cycle row stays open.
  exec_sql(db_, "UPDATE bw_native_automation_head SET active_cycle_id='other'");
  // The raw UPDATE bypasses the mutations, so the digest over the anchors has to be stored again
  // by hand.
  ASSERT_TRUE(store_anchor_set_digest(db_).ok());
  // The cycle row is still open, so it is the head that refuses this end. apply has rolled back
  // before the checks below, which therefore read the stored state.
  EXPECT_EQ(stage("c1", terminal()), K::Conflict);
  EXPECT_EQ(count("bw_native_automation_history"), 0);
  EXPECT_EQ(query_int(db_, "SELECT terminal_outcome IS NULL FROM bw_native_automation_cycles"), 1);
  EXPECT_EQ(query_int(db_, "SELECT revision FROM bw_native_open_anchors WHERE relation='automation_history'"), 0);
}

TEST_F(CycleMutations, ResultsBindToOpenCyclesWithinTheScope) {
  must(StartCycleMutation{cycle_start("c1")});
  const auto with = [&](auto change) {
    AutomationResultBinding b = result("c1", "7", "e1");
    change(b);
    return InsertResultMutation{b};
  };
  // The copied permit id has a valid form, so that case is refused because the two ids are equal.
  // Rig 07 is malformed by its leading zero, while rig 8 is well formed but outside the policy's
  // rigs 7 and 42.
  const std::pair<InsertResultMutation, K> refused[] = {
      {with([](AutomationResultBinding& b) { b.cycle_id = ""; }), K::Corrupt},
      {with([](AutomationResultBinding& b) { b.provider_execution_id = std::string(129, 'e'); }), K::Corrupt},
      {with([](AutomationResultBinding& b) { b.permit_request_id = "short"; }), K::Corrupt},
      {with([](AutomationResultBinding& b) { b.provider_execution_id = b.permit_request_id; }), K::Corrupt},
      {with([](AutomationResultBinding& b) { b.bound_at = 0; }), K::Corrupt},
      {with([](AutomationResultBinding& b) { b.rig_id = "07"; }), K::Corrupt},
      {with([](AutomationResultBinding& b) { b.cycle_id = "c9"; }), K::Database},
      {with([](AutomationResultBinding& b) { b.rig_id = "8"; }), K::Binding},
  };
  for (const auto& [mutation, expected] : refused) {
    EXPECT_EQ(apply(mutation), expected) << mutation.binding.rig_id << " " << mutation.binding.cycle_id;
  }
  must(InsertResultMutation{result("c1", "7", "e1")});
  must(InsertResultMutation{result("c1", "42", "e2", PricingCurrency::LTC)});

  // The frame asks before the insert; the table's keys refuse it anyway.
  const AutomationResultBinding same_permit = [&] {
    // Uses a new execution and a currency still free for rig 7, so that the permit copied from e1
    // is the only collision.
    AutomationResultBinding b = result("c1", "7", "e3", PricingCurrency::DOGE);
    b.permit_request_id = result("c1", "7", "e1").permit_request_id;
    return b;
  }();
  // result derives the permit from the execution, so the e1 entry repeats both. c2 was never
  // started, yet its entry is simply free: the lookup answers for collisions and not for the state
  // of the cycle.
  const std::pair<AutomationResultBinding, bool> collisions[] = {
      {result("c1", "42", "e1", PricingCurrency::DOGE), true},  // same execution
      {same_permit, true},
      {result("c1", "7", "e4"), true},  // same cycle, rig and currency
      {result("c1", "7", "e5", PricingCurrency::DOGE), false},
      {result("c2", "7", "e6"), false},
  };
  for (const auto& [binding, exists] : collisions) {
    auto found = automation_result_exists(db_, binding);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, exists) << binding.provider_execution_id;
  }
  EXPECT_EQ(apply(InsertResultMutation{same_permit}), K::Database);

  must(resolve("e1"));
  must(resolve("e2"));
  must(RecordCycleStageMutation{"c1", terminal()});
  // DOGE is still free for rig 7 and e7 is new, so no key is in the way and the Conflict comes
  // from the ended cycle.
  EXPECT_EQ(apply(InsertResultMutation{result("c1", "7", "e7", PricingCurrency::DOGE)}), K::Conflict);
}

TEST_F(CycleMutations, AResultIsResolvedOnce) {
  must(StartCycleMutation{cycle_start("c1")});
  must(InsertResultMutation{result("c1", "7", "e1")});
  EXPECT_EQ(apply(ResolveResultMutation{"e1", {std::string(64, '9'), 0, ResultOutcome::Held}}), K::Corrupt);
  EXPECT_EQ(apply(ResolveResultMutation{"e1", {std::string(63, '9'), 310, ResultOutcome::Held}}), K::Corrupt);
  EXPECT_EQ(apply(resolve("e9")), K::Database);
  EXPECT_EQ(apply(ResolveResultMutation{"e1", {std::string(64, '9'), 310, ResultOutcome::NotSent}}), std::nullopt);
  // The first resolution stands. The refused one leaves generation_ at 6, so the row reads
  // not_sent:310:6.
  EXPECT_EQ(apply(resolve("e1")), K::Conflict);
  EXPECT_EQ(query_text(db_, "SELECT outcome||':'||resolved_at||':'||resolved_generation FROM "
                            "bw_native_automation_results"),
            "not_sent:310:" + std::to_string(generation_));
  EXPECT_EQ(query_int(db_, "SELECT open_count FROM bw_native_open_anchors WHERE relation='automation_results'"), 0);
}

}  // namespace
}  // namespace bw::mutation_test
