#include "profile/store/anchors/open_anchors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/sha.h"
#include "profile/store/anchors/anchor_recompute.h"
#include "profile/tests/automation/tables/automation_test_db.h"
#include "profile/tests/store/anchors/anchor_check_support.h"

namespace bw {
namespace {

using automation_test::AutomationDb;
using automation_test::error_of;
using automation_test::exec_sql;
using automation_test::query_int;
using automation_test::query_text;

const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// The digest formats written out independently of the code under test.
struct Bytes {
  std::string data;
  void u64(std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) data.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
  void framed(std::string_view text) {
    u64(text.size());
    data.append(text);
  }
  void raw(const Sha256& digest) { data.append(reinterpret_cast<const char*>(digest.data()), digest.size()); }
};

Sha256 head_row_digest(std::int64_t revision, bool enabled) {
  Bytes row;
  row.framed("velmorant.brackenway.profile-row/v1");
  row.framed("bw_native_automation_head");
  row.data.push_back('\x01');
  row.u64(1);  // id
  row.data.push_back('\x01');
  row.u64(static_cast<std::uint64_t>(revision));
  row.data.push_back('\x00');  // policy_digest
  row.data.push_back('\x01');
  row.u64(enabled ? 1 : 0);
  row.data.push_back('\x01');
  row.u64(0);  // stop_generation
  row.data.append(3, '\x00');  // due_at, backoff_until, active_cycle_id
  return sha256(row.data);
}

// The anchor-set digest of a store whose anchors are all empty at `generation`.
Sha256 empty_anchor_set_digest(std::uint64_t generation) {
  Bytes set;
  set.framed("velmorant.brackenway.profile-anchor-set/v2");
  set.framed("bw_native_automation_head");
  set.raw(head_row_digest(0, false));
  for (const char* name : {"automation_bounds", "automation_cycles", "automation_history", "automation_policies",
                           "automation_results", "automation_review_attempts", "automation_reviews",
                           "automation_scope_members", "pricing", "valuation_snapshots"}) {
    set.framed(name);
    set.u64(1);
    for (int i = 0; i < 4; ++i) set.u64(0);
    set.data.append(64, '\x00');
    set.u64(generation);
  }
  return sha256(set.data);
}

std::string as_text(const Sha256& digest) {
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

ProfileResult<RowDigest> digest_of(SqliteConnection& db, std::string_view sql) {
  auto use = db.statement(sql);
  if (!use) return Err{use.error()};
  if (auto row = use->step_row(); !row) return Err{row.error()};
  return profile_row_digest("t", *use);
}

class OpenAnchors : public AutomationDb {
 protected:
  void insert_policy(std::int64_t id, const std::string& digest) {
    exec_sql(db_, "INSERT INTO bw_native_automation_policies VALUES(" + std::to_string(id) + ",'" + digest +
                      "',NULL,1,1,x'7b7d','" + kDigestA + "')");
  }
  ProfileStatus anchor_policy(std::int64_t id, const std::string& digest, std::uint64_t generation = 1) {
    auto state = policy_row_state(db_, digest, id);
    if (!state) return Err{state.error()};
    return advance_open_anchor(db_, generation, AnchorRelation::AutomationPolicies, AnchorRowState::absent(),
                               *state);
  }
  void insert_review(const std::string& id) {
    exec_sql(db_, "INSERT INTO bw_native_automation_reviews VALUES('" + id + "','" + kDigestA + "','" + kDigestA +
                      "',1,1,x'01','" + kDigestA + "',NULL,NULL,NULL)");
  }
};

TEST_F(OpenAnchors, FreshAnchorSetDigestMatchesTheFormat) {
  EXPECT_EQ(query_text(db_, "SELECT anchor_set_sha256 FROM bw_native_open_anchors WHERE relation='pricing'"),
            as_text(empty_anchor_set_digest(0)));
  auto computed = anchor_set_digest(db_, 0);
  ASSERT_TRUE(computed.ok());
  EXPECT_EQ(*computed, empty_anchor_set_digest(0));
}

TEST_F(OpenAnchors, RowDigestTypesEveryValue) {
  // TEXT is framed as it is, a BLOB by its length and SHA-256.
  Bytes text;
  text.framed("velmorant.brackenway.profile-row/v1");
  text.framed("t");
  Bytes blob = text;
  text.data.push_back('\x02');
  text.framed("ab");
  blob.data.push_back('\x03');
  blob.u64(2);
  blob.raw(sha256("ab"));
  Bytes mixed;
  mixed.framed("velmorant.brackenway.profile-row/v1");
  mixed.framed("t");
  mixed.data.push_back('\x01');
  mixed.u64(static_cast<std::uint64_t>(-5));
  mixed.data.push_back('\x00');

  auto as_text_digest = digest_of(db_, "SELECT 'ab'");
  auto as_blob_digest = digest_of(db_, "SELECT x'6162'");
  auto mixed_digest = digest_of(db_, "SELECT -5,NULL");
  ASSERT_TRUE(as_text_digest.ok() && as_blob_digest.ok() && mixed_digest.ok());
  EXPECT_EQ(*as_text_digest, sha256(text.data));
  EXPECT_EQ(*as_blob_digest, sha256(blob.data));
  EXPECT_NE(*as_text_digest, *as_blob_digest);
  EXPECT_EQ(*mixed_digest, sha256(mixed.data));
  EXPECT_EQ(error_of(digest_of(db_, "SELECT 1,2.5")), ProfileErrorKind::Binding);
}

TEST(DigestSums, WrapModulo2To256AndSubtractBack) {
  RowDigest all_ones{};
  all_ones.fill(0xFF);
  RowDigest one{};
  one[31] = 1;
  RowDigest two{};
  two[31] = 2;
  EXPECT_TRUE(is_zero_digest(add_digest_u256(all_ones, one)));
  EXPECT_EQ(add_digest_u256(all_ones, two), one);
  EXPECT_EQ(subtract_digest_u256(add_digest_u256(all_ones, two), two), all_ones);
  EXPECT_EQ(subtract_digest_u256(RowDigest{}, one), all_ones);
  RowDigest carry{};
  carry[31] = 0xFF;
  RowDigest carried{};
  carried[30] = 1;
  EXPECT_EQ(add_digest_u256(carry, one), carried);  // carries from the last byte towards the first
}

TEST_F(OpenAnchors, PolicyIdsMustFollowTheHighWater) {
  insert_policy(1, kDigestA);
  ASSERT_TRUE(anchor_policy(1, kDigestA).ok());
  auto anchor = read_open_anchor(db_, AnchorRelation::AutomationPolicies);
  ASSERT_TRUE(anchor.ok());
  EXPECT_EQ(anchor->values.revision, 1u);
  EXPECT_EQ(anchor->values.row_count, 1u);
  EXPECT_EQ(anchor->values.high_water, 1u);
  EXPECT_EQ(anchor->last_generation, 1u);
  EXPECT_TRUE(verify_anchor_set(db_, 1).ok());
  EXPECT_TRUE(verify_anchors_against_rows(db_).ok());

  insert_policy(3, kDigestB);
  EXPECT_EQ(error_of(anchor_policy(3, kDigestB)), ProfileErrorKind::Binding);
}

TEST_F(OpenAnchors, ReviewInsertedOpenThenClosedOnce) {
  insert_review("r1");
  auto open = review_row_state(db_, "r1");
  ASSERT_TRUE(open.ok());
  EXPECT_TRUE(open->open);
  ASSERT_TRUE(advance_open_anchor(db_, 2, AnchorRelation::AutomationReviews, AnchorRowState::absent(), *open).ok());
  exec_sql(db_, "UPDATE bw_native_automation_reviews SET reply=x'02',reply_sha256='" + kDigestB +
                    "',completed_generation=3 WHERE review_id='r1'");
  auto closed = review_row_state(db_, "r1");
  ASSERT_TRUE(closed.ok());
  EXPECT_FALSE(closed->open);
  ASSERT_TRUE(advance_open_anchor(db_, 3, AnchorRelation::AutomationReviews, *open, *closed).ok());

  auto anchor = read_open_anchor(db_, AnchorRelation::AutomationReviews);
  ASSERT_TRUE(anchor.ok());
  EXPECT_EQ(anchor->values.row_count, 1u);
  EXPECT_EQ(anchor->values.open_count, 0u);
  EXPECT_EQ(anchor->values.revision, 2u);
  EXPECT_TRUE(is_zero_digest(anchor->values.open_sum));
  EXPECT_EQ(anchor->values.state_sum, closed->digest);
  EXPECT_TRUE(verify_anchors_against_rows(db_).ok());
  // A second change of a closed review breaks its revision rule.
  EXPECT_EQ(error_of(advance_open_anchor(db_, 3, AnchorRelation::AutomationReviews, *closed, *closed)),
            ProfileErrorKind::Binding);
}

TEST_F(OpenAnchors, ChangesTheRulesForbidAreRefused) {
  insert_policy(1, kDigestA);
  ASSERT_TRUE(anchor_policy(1, kDigestA).ok());
  auto policy = policy_row_state(db_, kDigestA, 1);
  ASSERT_TRUE(policy.ok());
  exec_sql(db_, "INSERT INTO bw_native_automation_results VALUES('e1','c1','7','BTC',1,1,'abcdefghijklmnop',"
                "'applied',2,'" + kDigestA + "',2)");
  auto resolved = result_row_state(db_, "e1");
  ASSERT_TRUE(resolved.ok());
  EXPECT_FALSE(resolved->open);
  exec_sql(db_, "INSERT INTO bw_native_automation_scope_members VALUES('" + kDigestA + "',0,'7',7.5)");

  struct Case {
    const char* what;
    AnchorRelation relation;
    AnchorRowState before;
    AnchorRowState after;
    std::uint64_t generation;
    ProfileErrorKind expected;
  };
  const Case cases[] = {
      {"removing the only row", AnchorRelation::AutomationPolicies, *policy, AnchorRowState::absent(), 2,
       ProfileErrorKind::Binding},
      {"a result inserted resolved", AnchorRelation::AutomationResults, AnchorRowState::absent(), *resolved, 2,
       ProfileErrorKind::Binding},
      {"neither state", AnchorRelation::AutomationResults, AnchorRowState::absent(), AnchorRowState::absent(), 2,
       ProfileErrorKind::Corrupt},
      {"a generation below the anchor's", AnchorRelation::AutomationPolicies, AnchorRowState::absent(),
       AnchorRowState::row_with_id(2, policy->digest, false), 0, ProfileErrorKind::Binding},
      {"a removal from an empty relation", AnchorRelation::AutomationBounds, *resolved, AnchorRowState::absent(), 2,
       ProfileErrorKind::Binding},
      {"an open row where rows are never open", AnchorRelation::AutomationBounds, AnchorRowState::absent(),
       AnchorRowState::row(policy->digest, true), 2, ProfileErrorKind::Binding},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(db_.execute("SAVEPOINT try").ok());
    EXPECT_EQ(error_of(advance_open_anchor(db_, c.generation, c.relation, c.before, c.after)), c.expected)
        << c.what;
    ASSERT_TRUE(db_.execute("ROLLBACK TO try").ok());
    ASSERT_TRUE(db_.execute("RELEASE try").ok());
  }
  EXPECT_EQ(error_of(scope_member_row_state(db_, kDigestA, 0)), ProfileErrorKind::Binding);  // a REAL column
  EXPECT_EQ(error_of(review_row_state(db_, "missing")), ProfileErrorKind::Database);
  EXPECT_TRUE(verify_anchor_set(db_, 1).ok());
}

TEST_F(OpenAnchors, AnAdvanceThatChangesNoRowIsAConflict) {
  // A trigger that drops the update stands in for an anchor moved between
  // the read and the compare-and-set.
  exec_sql(db_, "CREATE TEMP TRIGGER hold BEFORE UPDATE OF revision ON bw_native_open_anchors "
                "BEGIN SELECT RAISE(IGNORE); END");
  insert_policy(1, kDigestA);
  EXPECT_EQ(error_of(anchor_policy(1, kDigestA)), ProfileErrorKind::Conflict);
  exec_sql(db_, "DROP TRIGGER temp.hold");
  EXPECT_TRUE(anchor_policy(1, kDigestA).ok());
}

TEST_F(OpenAnchors, ChangesMadeOutsideTheStoreAreRefused) {
  insert_policy(1, kDigestA);
  ASSERT_TRUE(anchor_policy(1, kDigestA).ok());
  insert_review("r1");
  auto open = review_row_state(db_, "r1");
  ASSERT_TRUE(open.ok());
  ASSERT_TRUE(advance_open_anchor(db_, 1, AnchorRelation::AutomationReviews, AnchorRowState::absent(), *open).ok());
  ASSERT_TRUE(verify_anchor_set(db_, 1).ok());

  const char* const tampering[] = {
      "UPDATE bw_native_open_anchors SET revision=2 WHERE relation='automation_cycles'",
      "UPDATE bw_native_open_anchors SET last_generation=0 WHERE relation='automation_policies'",
      "UPDATE bw_native_open_anchors SET last_generation=1 WHERE relation='pricing'",
      "UPDATE bw_native_open_anchors SET state_sum=zeroblob(32),revision=0,row_count=0,high_water=0 "
      "WHERE relation='automation_policies'",
      "UPDATE bw_native_open_anchors SET open_sum=zeroblob(32) WHERE relation='automation_reviews'",
      "UPDATE bw_native_open_anchors SET open_count=0 WHERE relation='automation_reviews'",
      "UPDATE bw_native_open_anchors SET high_water=2 WHERE relation='automation_policies'",
      "UPDATE bw_native_open_anchors SET anchor_set_sha256=zeroblob(32) WHERE relation='pricing'",
      "PRAGMA ignore_check_constraints=1;UPDATE bw_native_open_anchors SET format=2 WHERE relation='pricing'",
      "DELETE FROM bw_native_open_anchors WHERE relation='valuation_snapshots'",
      "UPDATE bw_native_automation_head SET enabled=1",
      "UPDATE bw_native_automation_head SET revision=1",
      "UPDATE bw_native_automation_head SET due_at=5",
      "UPDATE bw_native_automation_head SET policy_digest='aa'",
      "UPDATE bw_native_automation_head SET active_cycle_id='c1'",
      "DELETE FROM bw_native_automation_head",
      "PRAGMA ignore_check_constraints=1;UPDATE bw_native_open_anchors SET relation='pricing2' "
      "WHERE relation='pricing'",
      "PRAGMA ignore_check_constraints=1;UPDATE bw_native_open_anchors SET state_sum=x'00' "
      "WHERE relation='pricing'",
  };
  int index = 0;
  for (const char* sql : tampering) {
    auto copy = this->copy("tampered-" + std::to_string(index++) + ".sqlite3");
    exec_sql(copy, sql);
    EXPECT_EQ(error_of(verify_anchor_set(copy, 1)), ProfileErrorKind::Binding) << sql;
  }
  // The copy of an untouched store still verifies.
  auto untouched = copy("untouched.sqlite3");
  EXPECT_TRUE(verify_anchor_set(untouched, 1).ok());
}

TEST_F(OpenAnchors, RowsChangedBehindTheirAnchorsFailTheRecheck) {
  insert_policy(1, kDigestA);
  ASSERT_TRUE(anchor_policy(1, kDigestA).ok());
  const char* const tampering[] = {
      "UPDATE bw_native_automation_policies SET created_at=2",
      "UPDATE bw_native_automation_policies SET document=CAST(document AS TEXT)",
      "INSERT INTO bw_native_automation_bounds VALUES('x','7',7,'BTC',NULL,NULL)",
      "DELETE FROM bw_native_automation_policies",
  };
  int index = 0;
  for (const char* sql : tampering) {
    auto copy = this->copy("rows-" + std::to_string(index++) + ".sqlite3");
    exec_sql(copy, sql);
    EXPECT_TRUE(verify_anchor_set(copy, 1).ok()) << sql;  // the anchors themselves are untouched
    EXPECT_EQ(error_of(verify_anchors_against_rows(copy)), ProfileErrorKind::Binding) << sql;
  }
}

}  // namespace
}  // namespace bw
