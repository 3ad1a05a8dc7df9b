/*
 * Tests the three reads of automation history: pages by history id, a window ordered by end time,
 * and the newest entry. Rows and their cycles are written through SQL, and one side is then
 * changed to see which error the reads answer. Most calls go through wrappers that confirm the
 * lock first and withdraw the store's trust after a store failure. Tests that make several failing
 * reads in a row therefore depend on the error kind, because a lost trust would turn the later
 * answers into Revoked.
 */
#include "profile/automation/history/history_reads.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <set>

#include "profile/tests/automation/history/history_fixture.h"

namespace bw {
namespace {

using history_test::error_of;
using history_test::exec_sql;
using history_test::kStoreGeneration;
using history_test::sql_text;

class AutomationHistoryReads : public history_test::HistoryStore {
 protected:
  ProfileResult<AutomationHistoryPage> page(std::optional<std::int64_t> after, std::uint16_t limit) {
    // Cleared before each read, so the flags a test looks at belong to its latest page call and
    // not to an earlier one.
    flags_ = {};
    return page_automation_history(database(), kStoreGeneration, flags_, after, limit);
  }
  ProfileResult<std::vector<HistoryWindowEntry>> window(std::optional<HistoryWindowCursor> cursor,
                                                        std::int64_t lower_bound, std::uint16_t limit) {
    return window_automation_history(database(), kStoreGeneration, cursor, lower_bound, limit);
  }
  ProfileResult<std::optional<AutomationHistoryEntry>> latest() {
    return load_latest_history_entry(database(), kStoreGeneration);
  }

  CheckedReadFlags flags_;
};

std::vector<std::int64_t> ids_of(const AutomationHistoryPage& page) {
  std::vector<std::int64_t> ids;
  for (const auto& entry : page.entries) ids.push_back(entry.history_id);
  return ids;
}

std::vector<std::pair<std::int64_t, std::int64_t>> keys_of(const std::vector<HistoryWindowEntry>& window) {
  std::vector<std::pair<std::int64_t, std::int64_t>> keys;
  for (const auto& entry : window) keys.emplace_back(entry.terminal_at, entry.history_id);
  return keys;
}

// Both ends are included. A first id above the last gives an empty list, which is how the cases
// describe a page past the end: 1 to 0.
std::vector<std::int64_t> id_range(std::int64_t first, std::int64_t last) {
  std::vector<std::int64_t> ids;
  for (std::int64_t id = first; id <= last; ++id) ids.push_back(id);
  return ids;
}

// One page read: its cursor and limit, the ids it lists from `first` to
// `last`, and where the next page goes on.
struct PageCase {
  std::optional<std::int64_t> after;
  std::uint16_t limit;
  std::int64_t first;
  std::int64_t last;
  std::optional<std::int64_t> next_after;
};

TEST_F(AutomationHistoryReads, PagesContinueAfterTheLastEntryOnlyWhenAnotherRowExists) {
  for (std::int64_t id = 1; id <= 300; ++id) add(id, 1'000 + id);
  // The cursor is the last id already seen and is not listed again. After 256 with a limit of 44,
  // rows 257 to 300 fill the page exactly and no cursor follows. After 255 with the same limit,
  // the page ends at 299 and, because row 300 exists, 299 becomes the next cursor.
  for (const PageCase& c : {PageCase{std::nullopt, 256, 1, 256, 256}, PageCase{256, 256, 257, 300, std::nullopt},
                            PageCase{256, 44, 257, 300, std::nullopt}, PageCase{255, 44, 256, 299, 299},
                            PageCase{299, 1, 300, 300, std::nullopt}, PageCase{300, 256, 1, 0, std::nullopt}}) {
    auto read = page(c.after, c.limit);
    ASSERT_TRUE(read.ok()) << profile_error_name(read.error().kind);
    EXPECT_EQ(ids_of(*read), id_range(c.first, c.last)) << c.after.value_or(0) << "/" << c.limit;
    EXPECT_EQ(read->next_after, c.next_after);
    EXPECT_TRUE(flags_.admitted && flags_.completed);
  }
  auto first = page(std::nullopt, 1);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->entries.front(), (AutomationHistoryRow{1, "cycle-1", CycleOutcome::Applied, 1'001, "done"}));
}

TEST_F(AutomationHistoryReads, NewestFirstPagesContinueBelowTheLastEntry) {
  for (std::int64_t id = 1; id <= 300; ++id) add(id, 1'000 + id);
  // Here `first` is the higher id and `last` the lower. The first page of 256 runs from 300 down
  // to 45. After 46 with a limit of 44 it runs from 45 to 2, and row 1 is still to come, so the
  // cursor is 2. Starting below row 1 gives an empty page.
  for (const PageCase& c :
       {PageCase{std::nullopt, 256, 300, 45, 45}, PageCase{45, 256, 44, 1, std::nullopt},
        PageCase{45, 44, 44, 1, std::nullopt}, PageCase{46, 44, 45, 2, 2}, PageCase{2, 1, 1, 1, std::nullopt},
        PageCase{1, 256, 0, 1, std::nullopt}}) {
    // Calls the read body directly, because the wrapper has no parameter for the direction. The
    // lock and the flags play no part in this test.
    auto read = read_automation_history_page(connection(), kStoreGeneration, c.after, c.limit, true);
    ASSERT_TRUE(read.ok()) << profile_error_name(read.error().kind);
    std::vector<std::int64_t> expected;
    for (std::int64_t id = c.first; id >= c.last; --id) expected.push_back(id);
    EXPECT_EQ(ids_of(*read), expected) << c.after.value_or(0) << "/" << c.limit;
    EXPECT_EQ(read->next_after, c.next_after);
  }
}

// The limit is checked by the read body, after the wrapper has set the admitted flag, so a bad
// limit leaves the read admitted but not completed. Corrupt is not a store failure and the
// database keeps its trust.
TEST_F(AutomationHistoryReads, PageLimitOutsideOneTo256IsCorruptAfterAdmission) {
  add(1, 100);
  for (std::uint16_t limit : {std::uint16_t{0}, std::uint16_t{257}, std::uint16_t{65'535}}) {
    EXPECT_EQ(error_of(page(std::nullopt, limit)), ProfileErrorKind::Corrupt) << limit;
    EXPECT_TRUE(flags_.admitted);
    EXPECT_FALSE(flags_.completed);
  }
  EXPECT_TRUE(database().trusted());
}

TEST_F(AutomationHistoryReads, EarlierSchemaPolicyStillPricingRefusesThePageBeforeAdmission) {
  add(1, 100);
  // One earlier-schema row with automatic pricing on is enough to refuse the page, even though the
  // history itself is sound.
  exec_sql(connection(), "INSERT INTO rig_policies VALUES('12','BTC',3,'{\"auto_enabled\":true}',5)");
  EXPECT_EQ(error_of(page(std::nullopt, 10)), ProfileErrorKind::CutoverRequired);
  EXPECT_FALSE(flags_.admitted);
  // The window and the newest entry do not run that check.
  EXPECT_TRUE(window(std::nullopt, 0, 10).ok());
  EXPECT_TRUE(latest().ok());
}

using Store = history_test::HistoryStore;

// One way to damage a valid row, with the error that all three reads must give. The name becomes
// part of the test name, so it can hold only letters and digits.
struct RowCase {
  const char* name;
  std::function<void(Store&)> change;
  ProfileErrorKind expected;
};

class AutomationHistoryRowChecks : public AutomationHistoryReads, public ::testing::WithParamInterface<RowCase> {};

// Every read checks each row against its cycle the same way.
TEST_P(AutomationHistoryRowChecks, PageWindowAndNewestEntryRefuseTheRow) {
  add(1, 100);
  GetParam().change(*this);
  // The reads can follow one another on the same store because the cases expect Binding or
  // Corrupt. A Database error in the first read would make the next two answer Revoked.
  EXPECT_EQ(error_of(page(std::nullopt, 10)), GetParam().expected);
  EXPECT_TRUE(flags_.admitted);
  EXPECT_FALSE(flags_.completed);
  EXPECT_EQ(error_of(window(std::nullopt, 0, 10)), GetParam().expected);
  EXPECT_EQ(error_of(latest()), GetParam().expected);
}

// The row cases are plain lambdas outside the fixture, so they reach the database through its
// public accessor.
void change(Store& s, const std::string& sql) { exec_sql(s.store_connection(), sql); }

// The history row and its cycle must agree on outcome, time and detail; the trailing space in
// 'done ' shows that the detail is compared exactly. Generations are changed to 8, above the
// profile's own. 'Applied' is Corrupt and not Binding because the text is no known outcome,
// whatever the cycle says.
INSTANTIATE_TEST_SUITE_P(
    Rows, AutomationHistoryRowChecks,
    ::testing::Values(
        RowCase{"GenerationAboveTheProfile",
                [](Store& s) { change(s, "UPDATE bw_native_automation_history SET recorded_generation=8"); },
                ProfileErrorKind::Binding},
        RowCase{"CycleEndedOtherwise",
                [](Store& s) { change(s, "UPDATE bw_native_automation_cycles SET terminal_outcome='held'"); },
                ProfileErrorKind::Binding},
        RowCase{"CycleEndedAtAnotherTime",
                [](Store& s) { change(s, "UPDATE bw_native_automation_cycles SET terminal_at=101"); },
                ProfileErrorKind::Binding},
        RowCase{"CycleWithAnotherDetail",
                [](Store& s) { change(s, "UPDATE bw_native_automation_cycles SET terminal_detail='done '"); },
                ProfileErrorKind::Binding},
        RowCase{"CycleNotEnded",
                [](Store& s) {
                  // The four terminal columns are cleared together, so the cycle reads as one
                  // still running and not as a half-ended one.
                  change(s,
                         "UPDATE bw_native_automation_cycles SET terminal_outcome=NULL,terminal_at=NULL,"
                         "terminal_detail=NULL,terminal_generation=NULL");
                },
                ProfileErrorKind::Binding},
        RowCase{"OutcomeTextInAnotherCase",
                [](Store& s) { change(s, "UPDATE bw_native_automation_history SET outcome='Applied'"); },
                ProfileErrorKind::Corrupt},
        RowCase{"CycleStartedAboveTheProfile",
                [](Store& s) { change(s, "UPDATE bw_native_automation_cycles SET started_generation=8"); },
                ProfileErrorKind::Binding}),
    [](const ::testing::TestParamInfo<RowCase>& row) { return std::string(row.param.name); });

TEST_F(AutomationHistoryReads, StoreFailureWithdrawsTrustFromEveryLaterRead) {
  add(1, 100);
  // A cycle that is not stored is a store failure.
  exec_sql(connection(), "DELETE FROM bw_native_automation_cycles");
  // The read is admitted and then fails inside, which withdraws the trust. The next call is
  // refused at the lock check, before the flags are touched, so admitted stays false there.
  EXPECT_EQ(error_of(page(std::nullopt, 10)), ProfileErrorKind::Database);
  EXPECT_FALSE(flags_.completed);
  EXPECT_EQ(error_of(page(std::nullopt, 10)), ProfileErrorKind::Revoked);
  EXPECT_FALSE(flags_.admitted);
  EXPECT_EQ(error_of(window(std::nullopt, 0, 10)), ProfileErrorKind::Revoked);
  EXPECT_EQ(error_of(latest()), ProfileErrorKind::Revoked);
}

TEST_F(AutomationHistoryReads, WindowIsNewestFirstAndContinuesInsideEqualTimes) {
  // Three rows share the time 100 and two share 200, so the history id has to decide the order
  // among them. Row 6 at time 50 lies below the lower bound of 60 used in the cases.
  add(1, 100);
  add(2, 100);
  add(3, 100);
  add(4, 200);
  add(5, 200);
  add(6, 50);
  using Keys = std::vector<std::pair<std::int64_t, std::int64_t>>;
  struct Case {
    std::optional<HistoryWindowCursor> cursor;
    std::uint16_t limit;
    Keys expected;
  };
  // The cursor is a pair of time and id, and the window goes on strictly below it. After (200, 4)
  // come (100, 3) and (100, 2); after (100, 2) just (100, 1) is left. A cursor of the time alone
  // would skip or repeat rows with equal times.
  for (const Case& c : {Case{std::nullopt, 2, Keys{{200, 5}, {200, 4}}},
                        Case{HistoryWindowCursor{200, 4}, 2, Keys{{100, 3}, {100, 2}}},
                        Case{HistoryWindowCursor{100, 2}, 2, Keys{{100, 1}}},
                        Case{HistoryWindowCursor{100, 3}, 256, Keys{{100, 2}, {100, 1}}},
                        Case{HistoryWindowCursor{200, 5}, 256, Keys{{200, 4}, {100, 3}, {100, 2}, {100, 1}}},
                        Case{HistoryWindowCursor{100, 1}, 256, Keys{}}}) {
    auto read = window(c.cursor, 60, c.limit);
    ASSERT_TRUE(read.ok()) << profile_error_name(read.error().kind);
    EXPECT_EQ(keys_of(*read), c.expected);
  }
  // A lower bound of 0 lets in row 6, the oldest, which therefore comes last.
  auto all = window(std::nullopt, 0, 256);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 6U);
  EXPECT_EQ(all->back().cycle.start.cycle_id, "cycle-6");
  ASSERT_TRUE(all->back().cycle.terminal.has_value());
  EXPECT_EQ(all->back().cycle.terminal->terminal_at, 50U);
}

TEST_F(AutomationHistoryReads, WindowArgumentsOutsideTheirRangesAreCorrupt) {
  add(1, 100);
  struct Case {
    std::optional<HistoryWindowCursor> cursor;
    std::int64_t lower_bound;
    std::uint16_t limit;
  };
  // The limit must lie from 1 to 256, the lower bound must not be negative, and a cursor needs a
  // positive id and a time no earlier than the lower bound: 59 is refused against 60.
  for (const Case& c : {Case{std::nullopt, 0, 0}, Case{std::nullopt, 0, 257}, Case{std::nullopt, -1, 10},
                        Case{HistoryWindowCursor{59, 9}, 60, 10}, Case{HistoryWindowCursor{100, 0}, 60, 10},
                        Case{HistoryWindowCursor{-5, 9}, 0, 10}, Case{HistoryWindowCursor{100, -1}, 0, 10}}) {
    EXPECT_EQ(error_of(window(c.cursor, c.lower_bound, c.limit)), ProfileErrorKind::Corrupt)
        << c.lower_bound << "/" << c.limit;
  }
  // A cursor exactly at the lower bound is accepted, as is the highest limit.
  EXPECT_TRUE(window(HistoryWindowCursor{60, 1}, 60, 256).ok());
  EXPECT_TRUE(database().trusted());
}

// The digest arrives already quoted as SQL text, so a case can append it to its statement as it
// is.
struct PolicyCase {
  const char* name;
  // Given the digest of the second policy, quoted.
  std::function<std::string(const std::string&)> tamper;
};

class AutomationHistoryPolicyChecks : public AutomationHistoryReads,
                                      public ::testing::WithParamInterface<PolicyCase> {};

// A read verifies each distinct policy once, but a row whose own policy or
// scope does not hold is refused even after rows whose policy did.
TEST_P(AutomationHistoryPolicyChecks, RowIsRefusedAfterEarlierRowsOfAVerifiedPolicy) {
  // A successor of the stored policy over fewer rigs.
  AutomationPolicy parts = policy_test::usd_day_parts();
  parts.members = {"9", "10"};
  parts.bounds = {policy_test::usd_bound("9", PricingCurrency::BTC, "4", "12.5")};
  // The first argument is the digest of the stored policy, which makes this one its successor. The
  // check below makes sure that the two digests differ; otherwise row 3 would not bring in a
  // second policy.
  const AutomationPolicy other = build_automation_policy(policy_.policy_digest, parts.created_at, parts.descriptor,
                                                         parts.controls, parts.scope_kind, parts.members, parts.bounds)
                                     .value();
  ASSERT_NE(other.policy_digest, policy_.policy_digest);
  ASSERT_TRUE(automation_checks_test::store_policy_rows(connection(), other, 2, 1).ok());
  // Page order is by id and window order newest first: rows 1 and 2 of the
  // first policy are read before row 3 of the other one in both.
  add(1, 300);
  add(2, 200);
  add(3, 100, "applied", &other);
  // Both reads succeed before the change, so the refusals that follow come from it. They also show
  // that a verified policy is not remembered from one read to the next: the same reads have just
  // accepted row 3.
  ASSERT_TRUE(page(std::nullopt, 10).ok());
  ASSERT_TRUE(window(std::nullopt, 0, 10).ok());
  exec_sql(connection(), GetParam().tamper(sql_text(other.policy_digest)));
  EXPECT_EQ(error_of(page(std::nullopt, 10)), ProfileErrorKind::Binding);
  EXPECT_EQ(error_of(window(std::nullopt, 0, 10)), ProfileErrorKind::Binding);
}

// The changes are limited to the second policy or to the cycle that runs it, so rows 1 and 2 stay
// valid. The stored generation, the document and the scope members each have to hold, and damage
// to one of them refuses the whole read.
INSTANTIATE_TEST_SUITE_P(
    Policies, AutomationHistoryPolicyChecks,
    ::testing::Values(
        PolicyCase{"PolicyAboveTheProfile",
                   [](const std::string& digest) {
                     return "UPDATE bw_native_automation_policies SET recorded_generation=8 WHERE policy_digest=" +
                            digest;
                   }},
        PolicyCase{"PolicyDocumentChanged",
                   [](const std::string& digest) {
                     return "UPDATE bw_native_automation_policies SET document=CAST('{}' AS BLOB) WHERE "
                            "policy_digest=" +
                            digest;
                   }},
        PolicyCase{"ScopeMemberMissing",
                   [](const std::string& digest) {
                     return "DELETE FROM bw_native_automation_scope_members WHERE rig_id='10' AND policy_digest=" +
                            digest;
                   }},
        // Row 3's cycle claims the first policy, already verified, with the
        // other policy's scope.
        PolicyCase{"CycleScopeOtherThanItsVerifiedPolicy",
                   [](const std::string& digest) {
                     // The scope digest of the cycle is left alone, so it no longer fits the
                     // policy named beside it. Looking up the policy alone would find one already
                     // verified, so the scope must be compared for each row.
                     return "UPDATE bw_native_automation_cycles SET policy_digest=(SELECT policy_digest FROM "
                            "bw_native_automation_policies WHERE policy_id=1) WHERE cycle_id='cycle-3' AND "
                            "policy_digest=" +
                            digest;
                   }}),
    [](const ::testing::TestParamInfo<PolicyCase>& row) { return std::string(row.param.name); });

// An empty history is a success without a value. Among the rows, id 9 wins although it ended at
// 100 and id 4 at 500: the id decides, not the time or the order of insertion.
TEST_F(AutomationHistoryReads, NewestEntryIsTheHighestHistoryId) {
  auto empty = latest();
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->has_value());
  add(2, 300, "held");
  add(9, 100, "cancelled");
  add(4, 500);
  auto newest = latest();
  ASSERT_TRUE(newest.ok() && newest->has_value());
  EXPECT_EQ((*newest)->history_id, 9U);
  EXPECT_EQ((*newest)->outcome, CycleOutcome::Cancelled);
  EXPECT_EQ((*newest)->cycle.start.cycle_id, "cycle-9");
}

TEST_F(AutomationHistoryReads, ReadsRunTheirFixedStatements) {
  add(1, 100);
  ASSERT_TRUE(page(std::nullopt, 10).ok());
  ASSERT_TRUE(window(std::nullopt, 0, 10).ok());
  // The window has a separate statement for reads with a cursor, so both forms must run before the
  // statements are collected.
  ASSERT_TRUE(window(HistoryWindowCursor{100, 2}, 0, 10).ok());
  ASSERT_TRUE(latest().ok());
  std::set<std::string> prepared;
  // Walks the statements still prepared on this connection, so the test relies on the reads
  // keeping theirs open after use. The set drops repeated texts.
  for (sqlite3_stmt* s = sqlite3_next_stmt(connection().handle(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(connection().handle(), s)) {
    prepared.insert(sqlite3_sql(s));
  }
  // The texts must match to the character, line breaks included. INDEXED BY makes SQLite refuse to
  // prepare the window query when the named index cannot serve it, where it would otherwise pick
  // another plan. The last text looks up an index definition by name.
  for (const char* expected : {
           "SELECT history_id,cycle_id,outcome,terminal_at,detail_code,recorded_generation\n"
           "         FROM bw_native_automation_history WHERE history_id>?1 ORDER BY history_id LIMIT ?2",
           "SELECT history_id,cycle_id,outcome,terminal_at,detail_code,recorded_generation\n"
           "         FROM bw_native_automation_history INDEXED BY bw_native_automation_history_terminal_order\n"
           "         WHERE terminal_at>=?1 AND (terminal_at<?2 OR (terminal_at=?2 AND history_id<?3))\n"
           "         ORDER BY terminal_at DESC,history_id DESC LIMIT ?4",
           "SELECT history_id,cycle_id,outcome,terminal_at,detail_code,recorded_generation\n"
           "         FROM bw_native_automation_history INDEXED BY bw_native_automation_history_terminal_order\n"
           "         WHERE terminal_at>=?1 ORDER BY terminal_at DESC,history_id DESC LIMIT ?2",
           "SELECT history_id,cycle_id,outcome,terminal_at,detail_code,recorded_generation\n"
           "FROM bw_native_automation_history ORDER BY history_id DESC LIMIT 1",
           "SELECT sql FROM sqlite_master WHERE type='index' AND name=?1"}) {
    EXPECT_EQ(prepared.count(expected), 1U) << expected;
  }
}

class AutomationHistoryWithoutIndex : public AutomationHistoryReads {
 protected:
  bool with_history_index() const override { return false; }
};

TEST_F(AutomationHistoryWithoutIndex, WindowNeedsTheOrderIndexWithOurDefinition) {
  add(1, 100);
  // A missing index and one with another definition are told apart. The index made next has the
  // right name but lacks history_id and the descending order, so it answers Unsupported.
  EXPECT_EQ(error_of(window(std::nullopt, 0, 10)), ProfileErrorKind::AutomationIndexRequired);
  exec_sql(connection(),
           "CREATE INDEX bw_native_automation_history_terminal_order ON bw_native_automation_history(terminal_at)");
  EXPECT_EQ(error_of(window(std::nullopt, 0, 10)), ProfileErrorKind::Unsupported);
  // Neither is a store failure; the page needs no index.
  EXPECT_TRUE(database().trusted());
  EXPECT_TRUE(page(std::nullopt, 10).ok());
}

}  // namespace
}  // namespace bw
