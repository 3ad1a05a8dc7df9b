#pragma once
// A profile store holding one saved automation policy, with history rows and
// the ended cycles they record written through plain SQL; tests then change
// either side with SQL to make the two disagree.

#include <string>

#include "profile/tests/automation/checks/cycle_store_fixture.h"
#include "profile/tests/automation/safety_copy/profile_store_fixture.h"

namespace bw::history_test {

using automation_checks_test::sql_text;
using profile_store_test::error_of;
using profile_store_test::exec_sql;
using profile_store_test::kStoreGeneration;

class HistoryStore : public profile_store_test::ProfileStore {
 public:
  void SetUp() override {
    ProfileStore::SetUp();
    policy_ = automation_checks_test::policy_over({"9", "10", "42"});
    ASSERT_TRUE(automation_checks_test::store_policy_rows(connection(), policy_, 1, 1).ok());
  }

  // History row `history_id` and the cycle "cycle-<history_id>" it records,
  // started at generation 2 and ended at generation 3 with the same outcome,
  // time and detail "done"; the cycle runs `policy` (the stored one when
  // none is given).
  void add(std::int64_t history_id, std::int64_t terminal_at, std::string_view outcome = "applied",
           const AutomationPolicy* policy = nullptr) {
    if (policy == nullptr) policy = &policy_;
    const std::string cycle_id = sql_text("cycle-" + std::to_string(history_id));
    const std::string at = std::to_string(terminal_at);
    const std::string text = sql_text(std::string(outcome));
    exec_sql(connection(), "INSERT INTO bw_native_automation_cycles VALUES(" + cycle_id + "," +
                               sql_text(policy->policy_digest) + "," + sql_text(policy->scope_digest) +
                               ",3,0,50,2,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL," + text + "," + at +
                               ",'done',3)");
    exec_sql(connection(), "INSERT INTO bw_native_automation_history VALUES(" + std::to_string(history_id) + "," +
                               cycle_id + "," + text + "," + at + ",'done',3)");
  }

  SqliteConnection& store_connection() { return connection(); }

  AutomationPolicy policy_;
};

}  // namespace bw::history_test
