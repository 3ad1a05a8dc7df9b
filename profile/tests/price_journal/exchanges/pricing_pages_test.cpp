/*
 * Walks the paged readers of pricing exchanges, completed ones in both directions and pending
 * ones, against a store whose rows and generations are known. The fixture writes the rows once per
 * test; its two helpers then pass every page's cursor into the next call until a page has none, so
 * a test can compare a whole walk with a fixed list. The remaining tests cover cursors at the
 * edges, refused limits, an absent table and rows altered by direct SQL. The altered rows live in
 * copies of the store, so one case can't affect the next.
 */
#include "profile/price_journal/exchanges/pricing_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profile/tests/price_journal/exchanges/pricing_table_fixture.h"

namespace bw {
namespace {

using pricing_test::completion_for;
using pricing_test::error_of;
using pricing_test::exec_sql;
using pricing_test::request;
using pricing_test::snapshot_at;

// Five finished exchanges (b and d share generation 3) and three open ones.
class PricingPages : public pricing_test::PricingDb {
 protected:
  // Eight requests go in at generation 1 in one transaction, then five are completed one by one.
  // The completion order differs from the id order on purpose: e finishes first, at generation 2,
  // although its id sorts after a to d, so a reader that sorted by id alone would fail.
  void SetUp() override {
    PricingDb::SetUp();
    const std::vector<std::pair<std::string, std::uint64_t>> finished = {
        {"request-e-0000000000", 2}, {"request-d-0000000000", 3}, {"request-b-0000000000", 3}, {"request-a-0000000000", 4}, {"request-c-0000000000", 5}};
    ASSERT_TRUE(in_write([&] {
                  for (const char* id : {"request-a-0000000000", "request-b-0000000000", "request-c-0000000000", "request-d-0000000000", "request-e-0000000000",
                                         "request-x-0000000000", "request-y-0000000000", "request-z-0000000000"}) {
                    auto inserted = insert_pricing_request(db_, snapshot_at(1), request(id));
                    // A failed insert ends the body early, and in_write then rolls back, so no
                    // partial set of rows is left behind.
                    if (!inserted) return inserted;
                  }
                  return Ok<ProfileError>();
                }).ok());
    for (const auto& [id, generation] : finished) {
      const Pending pending = request(id);
      // complete opens its own transaction, so this loop has to stay outside the in_write above:
      // SQLite refuses a BEGIN inside an open transaction.
      ASSERT_TRUE(complete(pending, completion_for(pending), generation).ok());
    }
  }

  // Returns the walk as "id@generation" strings, so one vector comparison checks order,
  // generations, gaps and repeats together.
  std::vector<std::string> completed_ids(std::uint16_t limit, bool newest_first = false) {
    std::vector<std::string> ids;
    std::optional<CompletedPricingCursor> cursor;
    // Five rows at limit 1 need five pages. The bound of ten turns a cursor that doesn't advance
    // into a failure instead of an endless loop.
    for (int pages = 0; pages < 10; ++pages) {
      auto page = newest_first ? page_completed_pricing_exchanges_newest_first(db_, snapshot_at(5), cursor, limit)
                               : page_completed_pricing_exchanges(db_, snapshot_at(5), cursor, limit);
      EXPECT_TRUE(page.ok());
      // EXPECT_TRUE doesn't stop the helper, so this return is what keeps a failed page from being
      // dereferenced.
      if (!page) return ids;
      EXPECT_LE(page->entries.size(), limit);
      for (const auto& entry : page->entries) {
        EXPECT_TRUE(entry.exchange.completed.has_value());
        EXPECT_EQ(entry.request_id, pending_request_id(entry.exchange.pending));
        ids.push_back(entry.request_id + "@" + std::to_string(entry.completed_generation));
      }
      if (!page->next) return ids;
      // A page with a cursor must be full, and the cursor names the last row returned, not the
      // first unread one. The next page therefore starts strictly after it.
      EXPECT_EQ(page->entries.size(), limit);
      EXPECT_EQ(page->next->request_id, page->entries.back().request_id);
      cursor = page->next;
    }
    ADD_FAILURE() << "no end";
    return ids;
  }

  // The same walk over the open rows. Their cursor is a plain request id, since an open row has no
  // completed generation to sort by.
  std::vector<std::string> pending_ids(std::uint16_t limit) {
    std::vector<std::string> ids;
    std::optional<std::string> cursor;
    for (int pages = 0; pages < 10; ++pages) {
      auto page = page_pending_pricing_exchanges(db_, snapshot_at(5), cursor, limit);
      EXPECT_TRUE(page.ok());
      if (!page) return ids;
      for (const auto& entry : page->entries) ids.push_back(pending_request_id_owned(entry));
      if (!page->next) return ids;
      cursor = page->next;
    }
    ADD_FAILURE() << "no end";
    return ids;
  }
};

TEST_F(PricingPages, EveryLimitWalksTheSameOrder) {
  const std::vector<std::string> all = {"request-e-0000000000@2", "request-b-0000000000@3", "request-d-0000000000@3", "request-a-0000000000@4", "request-c-0000000000@5"};
  // Limit 4 gives pages of 4 and 1 rows, limit 5 one page that is exactly full, and 256 is the
  // largest limit accepted.
  for (std::uint16_t limit : std::vector<std::uint16_t>{1, 2, 4, 5, 256}) EXPECT_EQ(completed_ids(limit), all) << limit;
  const std::vector<std::string> open = {"request-x-0000000000", "request-y-0000000000", "request-z-0000000000"};
  for (std::uint16_t limit : std::vector<std::uint16_t>{1, 2, 3, 256}) EXPECT_EQ(pending_ids(limit), open) << limit;

  // Exactly the limit: a full page without cursor; one more row: a cursor.
  auto exact = page_completed_pricing_exchanges(db_, snapshot_at(5), std::nullopt, 5);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->entries.size(), 5u);
  EXPECT_FALSE(exact->next);
  auto short_page = page_completed_pricing_exchanges(db_, snapshot_at(5), std::nullopt, 4);
  ASSERT_TRUE(short_page.ok());
  // The four rows returned are e, b, d and a, so the cursor holds a's generation and id, with c
  // still to come.
  EXPECT_EQ(short_page->next, (CompletedPricingCursor{4, "request-a-0000000000"}));
  // A cursor on the first of two rows of one generation continues with the second.
  auto tie = page_completed_pricing_exchanges(db_, snapshot_at(5), CompletedPricingCursor{3, "request-b-0000000000"}, 1);
  ASSERT_TRUE(tie.ok());
  EXPECT_EQ(tie->entries.front().request_id, "request-d-0000000000");
  // UINT64_MAX doesn't fit SQLite's signed 64-bit integers. Going upwards, no row lies after such
  // a cursor, and the answer is an empty page, not an error.
  auto beyond = page_completed_pricing_exchanges(db_, snapshot_at(5), CompletedPricingCursor{UINT64_MAX, ""}, 1);
  ASSERT_TRUE(beyond.ok());
  EXPECT_TRUE(beyond->entries.empty());
}

TEST_F(PricingPages, NewestFirstWalksTheSameRowsBackwards) {
  // Both sort keys are reversed, not just the generation: within generation 3, d now comes before
  // b.
  const std::vector<std::string> all = {"request-c-0000000000@5", "request-a-0000000000@4", "request-d-0000000000@3", "request-b-0000000000@3", "request-e-0000000000@2"};
  for (std::uint16_t limit : std::vector<std::uint16_t>{1, 2, 4, 5, 256}) EXPECT_EQ(completed_ids(limit, true), all) << limit;
  // A cursor on the first of two rows of one generation continues with the
  // second; every row is before a cursor past the signed range.
  auto tie = page_completed_pricing_exchanges_newest_first(db_, snapshot_at(5), CompletedPricingCursor{3, "request-d-0000000000"}, 1);
  ASSERT_TRUE(tie.ok());
  EXPECT_EQ(tie->entries.front().request_id, "request-b-0000000000");
  auto beyond = page_completed_pricing_exchanges_newest_first(db_, snapshot_at(5), CompletedPricingCursor{UINT64_MAX, ""}, 256);
  ASSERT_TRUE(beyond.ok());
  EXPECT_EQ(beyond->entries.size(), 5u);
  // This cursor stands on the last row of the descending walk, so nothing follows and the page
  // ends without a cursor.
  auto oldest = page_completed_pricing_exchanges_newest_first(db_, snapshot_at(5), CompletedPricingCursor{2, "request-e-0000000000"}, 1);
  ASSERT_TRUE(oldest.ok());
  EXPECT_TRUE(oldest->entries.empty());
  EXPECT_FALSE(oldest->next);
}

TEST_F(PricingPages, LimitsOutsideOneTo256AreRefused) {
  // 0 and 257 lie just outside the range, and 65535 is the largest value the parameter type holds.
  // A bad limit is an error and isn't clamped to the nearest good one.
  for (std::uint16_t limit : std::vector<std::uint16_t>{0, 257, 65535}) {
    EXPECT_EQ(error_of(page_completed_pricing_exchanges(db_, snapshot_at(5), std::nullopt, limit)),
              ProfileErrorKind::Corrupt)
        << limit;
    EXPECT_EQ(error_of(page_pending_pricing_exchanges(db_, snapshot_at(5), std::nullopt, limit)),
              ProfileErrorKind::Corrupt)
        << limit;
  }
}

TEST_F(PricingPages, AStoreWithoutTheTableHasEmptyPages) {
  exec_sql(db_, "DROP TABLE bw_native_pricing");
  auto completed = page_completed_pricing_exchanges(db_, snapshot_at(5), std::nullopt, 10);
  auto pending = page_pending_pricing_exchanges(db_, snapshot_at(5), std::nullopt, 10);
  ASSERT_TRUE(completed.ok() && pending.ok());
  EXPECT_TRUE(completed->entries.empty() && !completed->next);
  EXPECT_TRUE(pending->entries.empty() && !pending->next);
}

TEST_F(PricingPages, TamperedRowsFailThePage) {
  struct Case {
    const char* label;
    std::string sql;
    ProfileErrorKind kind;
  };
  // Each statement damages one row, and the expected kind depends on the damage. Generation 6 is
  // one past the snapshot's 5. The value 3.5 stays a real in an INTEGER column because SQLite
  // doesn't convert it when that would lose the fraction.
  const std::vector<Case> cases = {
      {"completed at generation 0", "UPDATE bw_native_pricing SET completed_generation=0 WHERE request_id='request-e-0000000000'",
       ProfileErrorKind::Corrupt},
      {"a request id of 129 bytes",
       "UPDATE bw_native_pricing SET request_id='" + std::string(129, 'r') + "' WHERE request_id='request-e-0000000000'",
       ProfileErrorKind::Corrupt},
      {"completed after the store", "UPDATE bw_native_pricing SET completed_generation=6 WHERE request_id='request-c-0000000000'",
       ProfileErrorKind::Binding},
      {"generation stored as a real",
       "UPDATE bw_native_pricing SET completed_generation=3.5 WHERE request_id='request-b-0000000000'",
       ProfileErrorKind::Database},
  };
  for (const Case& c : cases) {
    // The local variable hides the fixture's copy method within its own initializer, hence this->.
    // The case's index gives every copy its own file name.
    SqliteConnection copy = this->copy(std::string("pages-") + std::to_string(&c - cases.data()) + ".sqlite3");
    exec_sql(copy, c.sql);
    EXPECT_EQ(error_of(page_completed_pricing_exchanges(copy, snapshot_at(5), std::nullopt, 256)), c.kind) << c.label;
  }
  SqliteConnection open_row = copy("pages-open.sqlite3");
  // Row x receives the stored request bytes of a. Those bytes are a properly signed request, but
  // they name a, so the mismatch with the row's own id is what fails the page.
  exec_sql(open_row, "UPDATE bw_native_pricing SET request=(SELECT request FROM bw_native_pricing WHERE "
                     "request_id='request-a-0000000000') WHERE request_id='request-x-0000000000'");
  EXPECT_EQ(error_of(page_pending_pricing_exchanges(open_row, snapshot_at(5), std::nullopt, 256)),
            ProfileErrorKind::Binding);
}

}  // namespace
}  // namespace bw
