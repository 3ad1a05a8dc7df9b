#pragma once
// An automation store holding one saved policy, with helpers that add
// cycles, results and history rows through plain SQL and run a read after
// a tampering statement inside a savepoint that is rolled back.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/util/sha.h"
#include "profile/tests/automation/tables/automation_test_db.h"
#include "profile/tests/automation/checks/anchored_rows.h"
#include "profile/tests/documents/policy_fixture.h"

namespace bw::automation_checks_test {

using automation_test::error_of;
using automation_test::exec_sql;
using K = ProfileErrorKind;

// A USD/day policy over the rigs 1 to `count` (or the given rigs), with a
// bound on its first rig.
inline AutomationPolicy policy_over(std::vector<std::string> members) {
  AutomationPolicy p = policy_test::usd_day_parts();
  p.members = std::move(members);
  p.bounds = {policy_test::usd_bound(p.members.front(), PricingCurrency::BTC, "4", "12.5")};
  return build_automation_policy(p.predecessor, p.created_at, p.descriptor, p.controls, p.scope_kind, p.members,
                                 p.bounds)
      .value();
}
inline AutomationPolicy policy_over_rigs(std::size_t count) {
  std::vector<std::string> members;
  for (std::size_t rig = 1; rig <= count; ++rig) members.push_back(std::to_string(rig));
  return policy_over(std::move(members));
}

inline std::string sql_text(const std::string& text) { return "'" + text + "'"; }

class CycleStore : public automation_test::AutomationDb {
 protected:
  static constexpr std::uint64_t kGeneration = 5;

  void SetUp() override {
    AutomationDb::SetUp();
    policy_ = policy_over({"9", "10", "42"});
    ASSERT_TRUE(store_policy_rows(db_, policy_, 1, 1).ok());
  }

  // A cycle of the stored policy started at generation 2, with every stage
  // document but the held code; terminal at generation 3 when asked.
  void insert_cycle(const std::string& cycle_id, bool terminal) {
    const auto doc = [](const std::string& text) {
      return "CAST(" + sql_text(text) + " AS BLOB)," + sql_text(sha256_hex(text));
    };
    exec_sql(db_, "INSERT INTO bw_native_automation_cycles VALUES(" + sql_text(cycle_id) + "," +
                      sql_text(policy_.policy_digest) + "," + sql_text(policy_.scope_digest) + ",3,0,100,2," +
                      doc("collected") + "," + doc("request") + "," + doc("reply") + ",NULL," + doc("prepared") +
                      (terminal ? ",'applied',200,'done',3)" : ",NULL,NULL,NULL,NULL)"));
  }

  // An unresolved result bound at generation 2; resolved at generation 3
  // when an outcome is given.
  void insert_result(const std::string& execution_id, const std::string& cycle_id, const std::string& rig,
                     const std::string& currency, std::optional<std::string> outcome = std::nullopt) {
    const std::string resolution =
        outcome ? sql_text(*outcome) + ",300," + sql_text(std::string(64, 'e')) + ",3" : "NULL,NULL,NULL,NULL";
    exec_sql(db_, "INSERT INTO bw_native_automation_results VALUES(" + sql_text(execution_id) + "," +
                      sql_text(cycle_id) + "," + sql_text(rig) + "," + sql_text(currency) + ",150,2," +
                      sql_text("permit-request-" + execution_id) + "," + resolution + ")");
  }

  // Runs `read` after `tamper` (checks off) inside a savepoint that is
  // rolled back.
  template <class Read>
  std::optional<K> after(const std::string& tamper, Read read) {
    EXPECT_TRUE(db_.execute("SAVEPOINT tamper").ok());
    exec_sql(db_, "PRAGMA ignore_check_constraints=1");
    if (!tamper.empty()) exec_sql(db_, tamper);
    const auto kind = error_of(read());
    exec_sql(db_, "PRAGMA ignore_check_constraints=0");
    EXPECT_TRUE(db_.execute("ROLLBACK TO tamper").ok());
    EXPECT_TRUE(db_.execute("RELEASE tamper").ok());
    return kind;
  }

  AutomationPolicy policy_;
};

}  // namespace bw::automation_checks_test
