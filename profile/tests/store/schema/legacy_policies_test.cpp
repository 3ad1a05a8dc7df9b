/*
 * Checks how automatic pricing in the earlier-schema policies is found and switched off.
 * read_legacy_rig_policies returns a planned rewrite for each policy that still prices
 * automatically, and fails as a whole if one row is broken. disable_legacy_auto_pricing makes the
 * change in the database, after which a new read plans nothing.
 */
#include "profile/store/schema/legacy_policies.h"

#include <gtest/gtest.h>

#include "profile/tests/store/schema/store_test_db.h"

namespace bw {
namespace {

using store_test::exec_sql;

class LegacyPolicies : public store_test::ScratchDb {
 protected:
  void SetUp() override {
    // The base step must come first, since the schema is created in its database.
    ScratchDb::SetUp();
    store_test::create_earlier_schema(db_);
  }
  void add(const std::string& rig, const std::string& document, const std::string& revision = "3") {
    auto use = db_.statement("INSERT INTO rig_policies VALUES(?1,'BTC',?2,?3,1)");
    ASSERT_TRUE(use.ok());
    ASSERT_TRUE(use->bind_all(std::string_view(rig), std::int64_t{0}, std::string_view(document)).ok());
    ASSERT_TRUE(use->run().ok());
    // The revision is set as SQL text after the insert, so a case can store -1 or the largest
    // 64-bit integer.
    exec_sql(db_, "UPDATE rig_policies SET revision=" + revision + " WHERE rig_id='" + rig + "'");
  }
};

TEST_F(LegacyPolicies, PlansRewritesOfEnabledPolicies) {
  add("1", R"({"auto_enabled":true})");
  // The braces and the escaped quote inside strings would mislead a reader that only counted
  // brackets.
  add("2", R"(  {"b":[1,{"x":"}"}],"a":"q\"}","auto_enabled" : true } )");
  add("3", R"({"auto_enabled":false,"z":1})");
  auto plan = read_legacy_rig_policies(db_);
  ASSERT_TRUE(plan.ok()) << profile_error_name(plan.error().kind);
  // Three rows but two plans: rig 3 is already off and needs no rewrite.
  ASSERT_EQ(plan->size(), 2U);
  EXPECT_EQ((*plan)[0].document, R"({"auto_enabled":false})");
  EXPECT_EQ((*plan)[0].revision, 3);
  EXPECT_EQ((*plan)[0].next_revision, 4);
  // The rewrite sorts the top-level keys and drops the outer white space, but keeps nested values
  // as they were.
  EXPECT_EQ((*plan)[1].document, R"({"a":"q\"}","auto_enabled":false,"b":[1,{"x":"}"}]})");
  EXPECT_EQ((*plan)[1].rig_id, "2");
  EXPECT_EQ((*plan)[1].currency, "BTC");

  ASSERT_TRUE(disable_legacy_auto_pricing(db_, 99).ok());
  auto after = read_legacy_rig_policies(db_);
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->empty());
}

TEST_F(LegacyPolicies, RefusesBrokenDocuments) {
  struct Case {
    std::string document;
    std::string revision;
    ProfileErrorKind kind;
  };
  // Repeated keys are refused even where pricing is off. The largest revision has no successor,
  // hence Overflow. The last document is well formed and off, but its 49152 letters and 29 other
  // characters make it too long.
  const Case cases[] = {
      {R"({"auto_enabled":"true"})", "3", ProfileErrorKind::Corrupt},
      {R"({"auto_enabled":1})", "3", ProfileErrorKind::Corrupt},
      {R"({"other":true})", "3", ProfileErrorKind::Corrupt},
      {R"({"auto_enabled":true,"auto_enabled":false})", "3", ProfileErrorKind::Corrupt},
      {R"({"a":1,"a":2,"auto_enabled":false})", "3", ProfileErrorKind::Corrupt},
      {R"([{"auto_enabled":true}])", "3", ProfileErrorKind::Corrupt},
      {R"({"auto_enabled":true} x)", "3", ProfileErrorKind::Corrupt},
      {R"({"auto_enabled":true)", "3", ProfileErrorKind::Corrupt},
      {"", "3", ProfileErrorKind::Corrupt},
      {R"({"auto_enabled":true})", "-1", ProfileErrorKind::Corrupt},
      {R"({"auto_enabled":true})", "9223372036854775807", ProfileErrorKind::Overflow},
      {"{\"auto_enabled\":false,\"p\":\"" + std::string(49152, 'x') + "\"}", "3", ProfileErrorKind::Corrupt},
  };
  for (const auto& c : cases) {
    // Clears the previous broken row, which would otherwise fail this read as well.
    exec_sql(db_, "DELETE FROM rig_policies");
    add("1", c.document, c.revision);
    auto plan = read_legacy_rig_policies(db_);
    ASSERT_FALSE(plan.ok()) << c.document.substr(0, 60);
    EXPECT_EQ(plan.error().kind, c.kind) << c.document.substr(0, 60);
  }
}

TEST_F(LegacyPolicies, TooManyPoliciesAreCorrupt) {
  // Makes 10001 rows with pricing off, so the limit counts stored policies and not planned
  // rewrites.
  exec_sql(db_,
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10001) "
           "INSERT INTO rig_policies SELECT i,'BTC',0,'{\"auto_enabled\":false}',1 FROM n");
  auto plan = read_legacy_rig_policies(db_);
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().kind, ProfileErrorKind::Corrupt);
  // Removing one row leaves exactly 10000, which is still accepted.
  exec_sql(db_, "DELETE FROM rig_policies WHERE rig_id='1'");
  EXPECT_TRUE(read_legacy_rig_policies(db_).ok());
}

TEST_F(LegacyPolicies, RowChangedSinceReadingIsAConflict) {
  add("1", R"({"auto_enabled":true})");
  // A trigger moves the revision under the update's feet.
  exec_sql(db_,
           "CREATE TEMP TRIGGER bump BEFORE UPDATE ON rig_policies BEGIN "
           "SELECT RAISE(IGNORE); END");
  // RAISE(IGNORE) skips the row without an SQL error, so the update changes nothing. That must be
  // reported as a Conflict, not taken for success.
  auto applied = disable_legacy_auto_pricing(db_, 99);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().kind, ProfileErrorKind::Conflict);
}

TEST_F(LegacyPolicies, AbsentTableHoldsNoPolicies) {
  // Without the table there is nothing to price, so reading gives an empty plan and switching off
  // succeeds.
  exec_sql(db_, "DROP TABLE rig_policies");
  auto plan = read_legacy_rig_policies(db_);
  ASSERT_TRUE(plan.ok()) << profile_error_name(plan.error().kind);
  EXPECT_TRUE(plan->empty());
  EXPECT_TRUE(disable_legacy_auto_pricing(db_, 99).ok());
}

}  // namespace
}  // namespace bw
