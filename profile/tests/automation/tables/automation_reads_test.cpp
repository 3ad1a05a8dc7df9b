/*
 * Reads the automation head, policies and reviews back from an SQLite store whose rows are altered
 * through plain SQL, and checks which error kind each alteration gives. The fixture spreads one
 * policy over three tables, and the reads have to find those rows, the stored document and its
 * digests in agreement. The case tables send each altering statement through one savepoint helper
 * that undoes it, so a case starts from the same rows whatever ran before it. An expected kind of
 * nullopt means that the read succeeds.
 */
#include "profile/automation/tables/automation_reads.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/util/sha.h"
#include "profile/tests/automation/tables/automation_test_db.h"
#include "profile/tests/documents/policy_fixture.h"

namespace bw {
namespace {

using automation_test::AutomationDb;
using automation_test::error_of;
using automation_test::exec_sql;

// The generation the policy is recorded at and the bound given to most reads. A row recorded at 5
// is accepted by a read at 5, but refused with Binding by a read at 4.
constexpr std::uint64_t kGeneration = 5;

class AutomationReads : public AutomationDb {
 protected:
  void SetUp() override {
    // The base has to run first, because it opens db_ and creates the tables that store_policy
    // fills.
    AutomationDb::SetUp();
    policy_ = policy_test::built_usd_day_policy();
    store_policy(policy_, 1, kGeneration);
  }

  // Writes one policy row, then one row for each member and each bound, tied together by the
  // policy digest. The document goes in as a blob beside the SHA-256 of the same text. The insert
  // binds by column position, so the order of arguments must follow the table's columns. A failed
  // ASSERT leaves only this helper, not the test that called it.
  void store_policy(const AutomationPolicy& policy, std::int64_t id, std::int64_t generation) {
    const std::string document = automation_policy_document(policy).value();
    auto insert = db_.statement("INSERT INTO bw_native_automation_policies VALUES(?1,?2,?3,?4,?5,?6,?7)");
    ASSERT_TRUE(insert.ok());
    ASSERT_TRUE(insert
                    ->bind_all(id, policy.policy_digest, policy.predecessor,
                               static_cast<std::int64_t>(policy.created_at), generation, bytes_of(document),
                               sha256_hex(document))
                    .ok());
    ASSERT_TRUE(insert->run().ok());
    // The index becomes the stored position, so the order of members is kept in the rows. The rig
    // id is stored twice, as text and as a number, and std::stoull throws if the text is not
    // numeric.
    for (std::size_t i = 0; i < policy.members.size(); ++i) {
      auto member = db_.statement("INSERT INTO bw_native_automation_scope_members VALUES(?1,?2,?3,?4)");
      ASSERT_TRUE(member.ok());
      ASSERT_TRUE(member->bind_all(policy.policy_digest, static_cast<std::int64_t>(i), policy.members[i],
                                   static_cast<std::int64_t>(std::stoull(policy.members[i])))
                      .ok());
      ASSERT_TRUE(member->run().ok());
    }
    // Bound rows carry no position, unlike member rows. The rig number beside the text allows
    // numeric order, with 9 before 10, where text order would put "10" first.
    for (const RigBounds& bound : policy.bounds) {
      auto row = db_.statement("INSERT INTO bw_native_automation_bounds VALUES(?1,?2,?3,?4,?5,?6)");
      ASSERT_TRUE(row.ok());
      ASSERT_TRUE(row->bind_all(policy.policy_digest, bound.rig_id,
                                static_cast<std::int64_t>(std::stoull(bound.rig_id)),
                                pricing_currency_text(bound.currency), bound.minimum, bound.maximum)
                      .ok());
      ASSERT_TRUE(row->run().ok());
    }
  }

  // Adds a review started at time 10 in generation 2, with the request "{}" and its matching
  // digest. reply_columns is raw SQL for the last three columns: the reply, its digest and the
  // completing generation. The values are pasted in unescaped, so a quote in an id would break the
  // statement.
  void store_review(const std::string& id, const std::string& scope, const char* reply_columns) {
    exec_sql(db_, "INSERT INTO bw_native_automation_reviews VALUES('" + id + "','" + policy_.policy_digest +
                      "','" + scope + "',10,2,x'7b7d','" + sha256_hex("{}") + "'," + reply_columns + ")");
  }

  // Runs `read` after `tamper` inside a savepoint that is rolled back.
  template <class Read>
  std::optional<ProfileErrorKind> after(const std::string& tamper, Read read) {
    // The error kind is taken before the rollback, so the read sees the altered rows while later
    // cases do not.
    EXPECT_TRUE(db_.execute("SAVEPOINT tamper").ok());
    exec_sql(db_, "PRAGMA ignore_check_constraints=1");
    if (!tamper.empty()) exec_sql(db_, tamper);
    const auto kind = error_of(read());
    exec_sql(db_, "PRAGMA ignore_check_constraints=0");
    // ROLLBACK TO undoes the changes but keeps the savepoint on SQLite's stack; RELEASE then
    // removes it, so repeated calls do not nest.
    EXPECT_TRUE(db_.execute("ROLLBACK TO tamper").ok());
    EXPECT_TRUE(db_.execute("RELEASE tamper").ok());
    return kind;
  }

  // The policy stored under id 1; the reviews are written with its digest.
  AutomationPolicy policy_;
};

using K = ProfileErrorKind;

TEST_F(AutomationReads, HeadRowRules) {
  auto fresh = read_automation_head(db_);
  ASSERT_TRUE(fresh.ok());
  // A newly created store already holds a head row, and it equals a default AutomationHead.
  EXPECT_EQ(*fresh, AutomationHead{});
  const std::string digest(64, 'a');
  // The table must hold exactly one head row: none and two both give Corrupt. A column that can't
  // be read as an unsigned number, such as -1 or 'one', gives Database, while a readable 0 in a
  // time column gives Corrupt. Enabling needs a policy digest, since enabled=1 alone fails and
  // passes once a digest is set. The active cycle id is accepted as any text.
  const std::pair<std::string, std::optional<K>> cases[] = {
      {"DELETE FROM bw_native_automation_head", K::Corrupt},
      {"INSERT INTO bw_native_automation_head VALUES(2,0,NULL,0,0,NULL,NULL,NULL)", K::Corrupt},
      {"UPDATE bw_native_automation_head SET enabled=2,policy_digest='" + digest + "'", K::Binding},
      {"UPDATE bw_native_automation_head SET enabled=1", K::Corrupt},
      {"UPDATE bw_native_automation_head SET enabled=1,policy_digest='" + digest + "'", std::nullopt},
      {"UPDATE bw_native_automation_head SET due_at=0", K::Corrupt},
      {"UPDATE bw_native_automation_head SET backoff_until=0", K::Corrupt},
      {"UPDATE bw_native_automation_head SET due_at=-1", K::Database},
      {"UPDATE bw_native_automation_head SET revision='one'", K::Database},
      {"UPDATE bw_native_automation_head SET policy_digest='" + std::string(64, 'A') + "'", K::Corrupt},
      {"UPDATE bw_native_automation_head SET active_cycle_id='any text at all'", std::nullopt},
  };
  for (const auto& [tamper, expected] : cases) {
    EXPECT_EQ(after(tamper, [&] { return read_automation_head(db_); }), expected) << tamper;
  }
  // This update runs with CHECK constraints on and is not rolled back. The numbers 3, 2, 100 and
  // 90 all differ, so a read that swapped two columns would fail the comparison.
  exec_sql(db_, "UPDATE bw_native_automation_head SET revision=3,enabled=1,policy_digest='" + digest +
                    "',stop_generation=2,due_at=100,backoff_until=90,active_cycle_id='c 1'");
  auto head = read_automation_head(db_);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(*head, (AutomationHead{3, digest, true, 2, 100, 90, "c 1"}));
}

TEST_F(AutomationReads, PolicyIsCheckedAgainstItsRows) {
  auto read = read_automation_policy(db_, kGeneration, policy_.policy_digest);
  ASSERT_TRUE(read.ok()) << profile_error_name(read.error().kind);
  EXPECT_EQ(*read, policy_);

  std::string upper = policy_.policy_digest;
  // The cast to unsigned char is needed because std::toupper is undefined for negative char
  // values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A digest of the wrong form, in upper case or one character short, is Corrupt. A well-formed
  // digest with no row is Database, so callers can tell a bad key from an absent policy.
  EXPECT_EQ(error_of(read_automation_policy(db_, kGeneration, upper)), K::Corrupt);
  EXPECT_EQ(error_of(read_automation_policy(db_, kGeneration, policy_.policy_digest.substr(1))), K::Corrupt);
  EXPECT_EQ(error_of(read_automation_policy(db_, kGeneration, std::string(64, 'e'))), K::Database);
  EXPECT_EQ(error_of(read_automation_policy(db_, kGeneration - 1, policy_.policy_digest)), K::Binding);

  const std::string p = "policy_digest='" + policy_.policy_digest + "'";
  const std::string not_a_policy = "x'5b5d'";  // "[]", stored with its own digest
  // Most cases break the agreement between the rows and the document, which gives Binding: a gap
  // in positions, an added or removed row, or a rig number that differs from its text id. A
  // changed document fails against its old digest in the same way. The "[]" document carries a
  // matching digest, gets past that check and is Corrupt because it is no policy. Likewise 'doge'
  // is Corrupt as an unknown currency text, while 'ETH' is a known one that disagrees with the
  // document.
  const std::pair<std::string, std::optional<K>> cases[] = {
      {"UPDATE bw_native_automation_policies SET recorded_generation=6", K::Binding},
      {"UPDATE bw_native_automation_policies SET recorded_generation=0", K::Binding},
      {"UPDATE bw_native_automation_policies SET document=CAST(document AS TEXT)", K::Database},
      {"UPDATE bw_native_automation_policies SET document=CAST(replace(CAST(document AS TEXT),'\"5\"','\"6\"') "
       "AS BLOB)",
       K::Binding},
      {"UPDATE bw_native_automation_policies SET document=" + not_a_policy + ",document_sha256='" +
           sha256_hex("[]") + "'",
       K::Corrupt},
      {"UPDATE bw_native_automation_policies SET document_sha256=upper(document_sha256)", K::Binding},
      {"UPDATE bw_native_automation_policies SET created_at=created_at+1", K::Binding},
      {"UPDATE bw_native_automation_policies SET predecessor=NULL", K::Binding},
      {"UPDATE bw_native_automation_scope_members SET position=2 WHERE position=1", K::Binding},
      {"DELETE FROM bw_native_automation_scope_members WHERE position=1", K::Binding},
      {"INSERT INTO bw_native_automation_scope_members SELECT policy_digest,2,'99',99 FROM "
       "bw_native_automation_policies",
       K::Binding},
      {"UPDATE bw_native_automation_scope_members SET rig_number=8 WHERE position=0", K::Binding},
      {"UPDATE bw_native_automation_bounds SET maximum=NULL WHERE rig_id='7' AND currency='BTC'", K::Binding},
      {"UPDATE bw_native_automation_bounds SET minimum='4.0' WHERE rig_id='7' AND currency='BTC'", K::Binding},
      {"UPDATE bw_native_automation_bounds SET currency='doge' WHERE currency='DOGE'", K::Corrupt},
      {"UPDATE bw_native_automation_bounds SET currency='ETH' WHERE currency='DOGE'", K::Binding},
      {"DELETE FROM bw_native_automation_bounds WHERE currency='LTC'", K::Binding},
      {"INSERT INTO bw_native_automation_bounds SELECT policy_digest,'42',42,'BCH','1','2' FROM "
       "bw_native_automation_policies",
       K::Binding},
      {"UPDATE bw_native_automation_bounds SET rig_number=41 WHERE rig_id='42'", K::Binding},
  };
  // Only one policy is stored here, so the updates without a WHERE clause touch that policy alone.
  for (const auto& [tamper, expected] : cases) {
    EXPECT_EQ(after(tamper, [&] { return read_automation_policy(db_, kGeneration, policy_.policy_digest); }),
              expected)
        << tamper;
  }
}

TEST_F(AutomationReads, LatestPolicyIsTheHighestId) {
  // The helper returns only an error kind, so this shows that an empty table is no error. The
  // block below repeats the deletion in its own savepoint to look at the value itself.
  EXPECT_EQ(after("DELETE FROM bw_native_automation_policies",
                  [&] { return latest_automation_policy_digest(db_, kGeneration); }),
            std::nullopt);
  {
    EXPECT_TRUE(db_.execute("SAVEPOINT empty").ok());
    exec_sql(db_, "DELETE FROM bw_native_automation_policies");
    auto none = latest_automation_policy_digest(db_, kGeneration);
    ASSERT_TRUE(none.ok());
    // Two layers are checked: the result is ok, and the optional inside it is empty.
    EXPECT_FALSE(none->has_value());
    EXPECT_TRUE(db_.execute("ROLLBACK TO empty").ok());
    EXPECT_TRUE(db_.execute("RELEASE empty").ok());
  }
  auto parts = policy_test::usd_day_parts();
  parts.predecessor = policy_.policy_digest;
  parts.created_at = policy_.created_at - 100;  // older, yet saved later
  // Rigs 9 and 10 are chosen because they sort differently as numbers and as text.
  parts.members = {"9", "10"};
  parts.bounds = {policy_test::usd_bound("9", PricingCurrency::BCH, "1", "2"),
                  policy_test::usd_bound("10", PricingCurrency::BTC, "1", "2")};
  auto second = build_automation_policy(parts.predecessor, parts.created_at, parts.descriptor, parts.controls,
                                        parts.scope_kind, parts.members, parts.bounds);
  ASSERT_TRUE(second.ok()) << profile_error_name(second.error().kind);
  // Id 2 makes this the latest policy although its created_at is 100 lower, so a read ordered by
  // creation time would pick the first one.
  store_policy(*second, 2, kGeneration);
  auto latest = latest_automation_policy_digest(db_, kGeneration);
  ASSERT_TRUE(latest.ok()) << profile_error_name(latest.error().kind);
  ASSERT_TRUE(latest->has_value());
  // The call gives back the whole policy: the first star unwraps the result, the second the
  // optional.
  EXPECT_EQ(**latest, *second);  // rig 9 read before rig 10
}

TEST_F(AutomationReads, ReviewRules) {
  // A complete reply: one byte, the digest of that byte, and completion in generation 3, after the
  // start in generation 2.
  const std::string reply = "x'01','" + sha256_hex("\x01") + "',3";
  store_review("open", policy_.scope_digest, "NULL,NULL,NULL");
  store_review("done", policy_.scope_digest, reply.c_str());
  // This scope digest is well formed but is not the policy's, so the read below fails with Binding
  // and not Corrupt.
  store_review("other-scope", std::string(64, 'f'), "NULL,NULL,NULL");

  auto open = read_automation_review(db_, kGeneration, "open");
  ASSERT_TRUE(open.ok()) << profile_error_name(open.error().kind);
  EXPECT_FALSE(open->reply);
  EXPECT_EQ(open->started_generation, 2u);
  EXPECT_EQ(open->review.started_at, 10);
  auto done = read_automation_review(db_, kGeneration, "done");
  ASSERT_TRUE(done.ok());
  ASSERT_TRUE(done->reply);
  EXPECT_EQ(done->completed_generation, 3u);

  EXPECT_EQ(error_of(read_automation_review(db_, kGeneration, "other-scope")), K::Binding);
  EXPECT_EQ(error_of(read_automation_review(db_, kGeneration, "missing")), K::Database);
  EXPECT_EQ(error_of(read_automation_review(db_, 1, "open")), K::Binding);
  EXPECT_EQ(error_of(read_automation_review(db_, 2, "done")), K::Binding);  // completed above the bound

  const auto r = [](const std::string& set, const char* id) {
    return "UPDATE bw_native_automation_reviews SET " + set + " WHERE review_id='" + id + "'";
  };
  // The id is kept apart from the statement because one case renames the row and must then read it
  // under its new id.
  struct Case {
    std::string tamper;
    const char* id;
    std::optional<K> expected;
  };
  // The reply columns are set together or not at all, so clearing one gives Binding, as does
  // completion in generation 1 before the start in 2. Digests cover exact bytes: the request with
  // two spaces inside the braces is still an empty JSON object, yet no longer matches. 'bad id' is
  // Corrupt although such a row exists, because the id's form is refused. The last case alters
  // only the policy, recorded at 9 above the bound of 5, and the review read fails with it.
  const Case cases[] = {
      {r("completed_generation=NULL", "done"), "done", K::Binding},
      {r("reply_sha256=NULL", "done"), "done", K::Binding},
      {r("completed_generation=1", "done"), "done", K::Binding},
      {r("reply=x'02'", "done"), "done", K::Binding},
      {r("request=x'7b20207d'", "done"), "done", K::Binding},
      {r("started_at=0", "done"), "done", K::Corrupt},
      {r("scope_digest=upper(scope_digest)", "open"), "open", K::Corrupt},
      {r("review_id='bad id'", "open"), "bad id", K::Corrupt},
      {"UPDATE bw_native_automation_policies SET recorded_generation=9", "open", K::Binding},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(after(c.tamper, [&] { return read_automation_review(db_, kGeneration, c.id); }), c.expected)
        << c.tamper;
  }
}

}  // namespace
}  // namespace bw
