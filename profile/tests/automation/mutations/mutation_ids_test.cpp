/*
 * Checks that saving a policy, appending a review attempt and ending a cycle each report Overflow
 * when their table already holds the largest 64-bit signed id. Each case gets its own store, is
 * set up through ordinary mutations, and only then has the row with that id planted by SQL.
 */
#include <gtest/gtest.h>

#include <functional>

#include "profile/tests/automation/mutations/mutation_test_db.h"

namespace bw::mutation_test {
namespace {

class MutationIds : public MutationDb {};

// Policy, attempt and history ids are the table's largest plus one; past the
// largest stored id there is none, whatever the anchors say.
TEST_F(MutationIds, NoIdPastTheLargest) {
  const std::string max = "9223372036854775807";
  // Shared by the planted policy row and the predecessor that the new policy names.
  const std::string digest(64, 'a');
  struct Case {
    const char* table;
    std::string row;
    std::function<AutomationMutation()> make;
  };
  const Case cases[] = {
      {"policies",
       "INSERT INTO bw_native_automation_policies VALUES(" + max + ",'" + digest + "',NULL,1,1,x'00','" + digest +
           "')",
       [] { return AutomationMutation{SavePolicyMutation{usd_day_policy(std::string(64, 'a'))}}; }},
      {"attempts",
       "INSERT INTO bw_native_automation_review_attempts VALUES(" + max + ",'r0',1,'held','" + digest + "',1)",
       [] { return AutomationMutation{AppendReviewAttemptMutation{{"r1", std::string(64, '5'), 160, {}}}}; }},
      {"history", "INSERT INTO bw_native_automation_history VALUES(" + max + ",'c0','held',1,'x',1)",
       [] { return AutomationMutation{RecordCycleStageMutation{"c1", TerminalStage{CycleOutcome::Held, 400, "x"}}}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    fresh_store(std::string(c.table) + ".sqlite3");
    save_and_enable();
    must(InsertReviewMutation{{"r1", policy_.policy_digest, policy_.scope_digest, document("{}"), 150}});
    must(StartCycleMutation{cycle_start("c1")});
    // Planted last, so the setup mutations still get ordinary ids. The anchors know nothing of
    // this row, but apply returns on the error before it compares them with the rows.
    exec_sql(db_, c.row);
    EXPECT_EQ(apply(c.make()), K::Overflow);
  }
}

}  // namespace
}  // namespace bw::mutation_test
