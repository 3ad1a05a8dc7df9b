/*
 * Proves for each mutation kind that a failure in its closing check, followed by a rollback,
 * leaves the store's file byte for byte unchanged. Each case prepares a fresh store, builds its
 * mutation, and runs it in an open transaction beside a trigger that damages the row or anchor
 * just written. The same mutation then runs again without the trigger and must succeed, which ties
 * the first failure to the damage.
 */
#include <gtest/gtest.h>

#include <functional>

#include "profile/tests/automation/mutations/mutation_test_db.h"

namespace bw::mutation_test {
namespace {

class MutationRollback : public MutationDb {};

// A temporary trigger that spoils what the mutation has just written, so
// that its closing check (the object read back, or for the kinds without a
// read-back the anchor of the row) fails after every statement of the kind
// has run.
std::string spoil(const std::string& event, const std::string& table, const std::string& action) {
  // The trigger lives in the connection's temporary schema, so it adds nothing to the store's
  // file, and since it is created inside the transaction, ROLLBACK removes it too.
  return "CREATE TEMP TRIGGER spoil AFTER " + event + " ON main." + table + " BEGIN " + action + "; END";
}

std::string spoil_anchor(const std::string& event, const std::string& table, const std::string& relation) {
  // Moves the relation's anchor one revision past the value the mutation gave it, so the anchor no
  // longer fits the row.
  return spoil(event, table, "UPDATE bw_native_open_anchors SET revision=revision+1 WHERE relation='" + relation + "'");
}

TEST_F(MutationRollback, EveryKindLeavesTheFileAsItWasWhenItsCheckFails) {
  using Make = std::function<AutomationMutation()>;
  using Prepare = std::function<void()>;
  const std::string zeros(64, '0');
  const Prepare nothing = [] {};
  // Sets the fixture's policy_ as well as the store, because the enabling case reads the digest
  // from there.
  const Prepare saved = [this] {
    policy_ = usd_day_policy(std::nullopt);
    must(SavePolicyMutation{policy_});
  };
  const Prepare enabled = [this] { save_and_enable(); };
  const Prepare reviewing = [this] {
    save_and_enable();
    must(InsertReviewMutation{{"r1", policy_.policy_digest, policy_.scope_digest, document("{}"), 150}});
  };
  const Prepare cycling = [this] {
    save_and_enable();
    must(StartCycleMutation{cycle_start("c1")});
  };
  const Prepare bound = [this] {
    save_and_enable();
    must(StartCycleMutation{cycle_start("c1")});
    must(InsertResultMutation{result("c1", "7", "e1")});
  };
  // Shared by the three kinds that update the head. The zero due time makes the head itself
  // unacceptable when read back, hence Corrupt where the other cases expect Binding.
  const std::string spoil_head =
      spoil("UPDATE", "bw_native_automation_head", "UPDATE bw_native_automation_head SET due_at=0");

  // prepare and make are stored as functions because they must run after fresh_store, and make
  // after prepare: it reads the revision and policy that prepare left behind.
  struct Case {
    std::size_t kind;
    Prepare prepare;
    Make make;
    std::string trigger;
    K expected;
  };
  const Case cases[] = {
      {0, nothing, []() -> AutomationMutation { return SavePolicyMutation{usd_day_policy(std::nullopt)}; },
       spoil("INSERT", "bw_native_automation_bounds",
             "UPDATE bw_native_automation_bounds SET minimum='99' WHERE rowid=NEW.rowid"),
       K::Binding},
      {1, saved,
       [this]() -> AutomationMutation {
         return EnableAutomationMutation{revision(), policy_.policy_digest, 100};
       },
       spoil_head, K::Corrupt},
      {2, enabled, [this]() -> AutomationMutation { return StopAutomationMutation{revision()}; },
       spoil_head, K::Corrupt},
      {3, enabled,
       [this]() -> AutomationMutation {
         return RescheduleAutomationMutation{revision(), 500, 400};
       },
       spoil_head, K::Corrupt},
      {4, enabled,
       [this]() -> AutomationMutation {
         return InsertReviewMutation{{"r2", policy_.policy_digest, policy_.scope_digest, document("{}"), 150}};
       },
       spoil("INSERT", "bw_native_automation_reviews",
             "UPDATE bw_native_automation_reviews SET started_generation=started_generation+100"),
       K::Binding},
      {5, reviewing,
       [&]() -> AutomationMutation {
         return AppendReviewAttemptMutation{{"r1", zeros, 160, ReviewAttemptOutcome::Completed}};
       },
       spoil_anchor("INSERT", "bw_native_automation_review_attempts", "automation_review_attempts"), K::Binding},
      {6, reviewing,
       []() -> AutomationMutation { return CompleteReviewMutation{"r1", document("{\"a\":1}")}; },
       spoil("UPDATE", "bw_native_automation_reviews",
             "UPDATE bw_native_automation_reviews SET reply_sha256='" + zeros + "'"),
       K::Binding},
      {7, enabled, [this]() -> AutomationMutation { return StartCycleMutation{cycle_start("c1")}; },
       spoil("INSERT", "bw_native_automation_cycles",
             "UPDATE bw_native_automation_cycles SET started_generation=started_generation+100"),
       K::Binding},
      {8, cycling,
       []() -> AutomationMutation {
         // The trigger replaces the stored digest but leaves the document's bytes, so the two
         // disagree on read back. The review reply in case 6 is damaged the same way.
         return RecordCycleStageMutation{"c1", CollectionStage{document("{\"c\":1}")}};
       },
       spoil("UPDATE", "bw_native_automation_cycles",
             "UPDATE bw_native_automation_cycles SET collection_sha256='" + zeros + "'"),
       K::Binding},
      {9, cycling, [this]() -> AutomationMutation { return InsertResultMutation{result("c1", "7", "e1")}; },
       spoil_anchor("INSERT", "bw_native_automation_results", "automation_results"), K::Binding},
      {10, bound,
       [&]() -> AutomationMutation {
         // Resolving updates a row that bound has already inserted, so this trigger watches UPDATE
         // where case 9 watches INSERT.
         return ResolveResultMutation{"e1", {zeros, 310, ResultOutcome::Failed}};
       },
       spoil_anchor("UPDATE", "bw_native_automation_results", "automation_results"), K::Binding},
  };
  // A kind added to the variant fails here until it gets a case; the index check in the loop ties
  // each case to its kind.
  ASSERT_EQ(std::size(cases), std::variant_size_v<AutomationMutation>);

  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    fresh_store("kind" + std::to_string(c.kind) + ".sqlite3");
    c.prepare();
    const AutomationMutation mutation = c.make();
    ASSERT_EQ(mutation.index(), c.kind);
    // Must come after prepare and outside a transaction, since file_bytes closes the connection
    // and opens a new one.
    const std::string before = file_bytes();

    // The transaction is run by hand because the trigger has to share it with the mutation, and
    // because apply would commit a success.
    ASSERT_TRUE(db_.execute("BEGIN IMMEDIATE").ok());
    exec_sql(db_, c.trigger);
    auto spoiled = apply_automation_mutation(db_, generation_ + 1, mutation);
    ASSERT_FALSE(spoiled.ok());
    EXPECT_EQ(spoiled.error().kind, c.expected);
    ASSERT_TRUE(db_.execute("ROLLBACK").ok());
    // Compared inside EXPECT_TRUE, so a failure does not print two whole database files.
    EXPECT_TRUE(file_bytes() == before) << "the store's file changed";

    // Unspoiled, the same mutation succeeds: the failure was the check's.
    ASSERT_TRUE(db_.execute("BEGIN IMMEDIATE").ok());
    // generation_ has not moved and the head is as it was, so the same mutation object is still
    // valid at the same next generation.
    auto clean = apply_automation_mutation(db_, generation_ + 1, mutation);
    EXPECT_TRUE(clean.ok()) << profile_error_name(clean.error().kind);
    ASSERT_TRUE(db_.execute("ROLLBACK").ok());
  }
}

}  // namespace
}  // namespace bw::mutation_test
