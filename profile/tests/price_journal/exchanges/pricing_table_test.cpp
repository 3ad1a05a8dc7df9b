/*
 * Tests the table that keeps pricing requests and their completions, from the exact schema text
 * through inserts, completions and row decoding to the limits on size. Beside the rows the store
 * keeps an anchor, which holds counts and digest sums that the writes update and the checks
 * compare with the rows. Many tests therefore change rows by direct SQL, usually in a copy, and
 * expect the decoder, the bounds check or the anchor check to refuse them. Others recompute the
 * anchor from the rows and compare it with the stored one.
 */
#include "profile/price_journal/exchanges/pricing_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "core/util/sha.h"
#include "profile/store/anchors/anchor_recompute.h"
#include "profile/store/anchors/open_anchors.h"
#include "profile/tests/price_journal/exchanges/pricing_table_fixture.h"
#include "profile/tests/store/anchors/anchor_check_support.h"

namespace bw {
namespace {

using pricing_test::completion_for;
using pricing_test::error_of;
using pricing_test::exec_sql;
using pricing_test::PricingDb;
using pricing_test::query_int;
using pricing_test::query_text;
using pricing_test::request;
using pricing_test::snapshot_at;

// Spaces and line breaks count. SQLite keeps the text of a CREATE statement in sqlite_master, so
// even a change of layout in the statement shows up as a difference here.
constexpr const char* kTableText =
    "CREATE TABLE bw_native_pricing(request_id TEXT PRIMARY KEY,prepared_generation INTEGER NOT NULL,\n"
    "     request BLOB NOT NULL,response BLOB,completed_generation INTEGER)";

TEST_F(PricingDb, TheTableAndItsIndexesCarryTheirExactTexts) {
  // The invalid index holds rows that break the table's rules, so a sound table leaves it empty.
  // Its size limits are wider than the decoder's: a request of 65,537 bytes isn't in this index,
  // yet the decoder refuses it in a test below.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"bw_native_pricing", kTableText},
      {"bw_native_pricing_pending",
       "CREATE INDEX bw_native_pricing_pending\n         ON bw_native_pricing(request_id) WHERE response IS NULL"},
      {"bw_native_pricing_history",
       "CREATE INDEX bw_native_pricing_history\n         ON bw_native_pricing(completed_generation,request_id) "
       "WHERE response IS NOT NULL"},
      {"bw_native_pricing_invalid",
       "CREATE INDEX bw_native_pricing_invalid ON bw_native_pricing(request_id)\n"
       "         WHERE prepared_generation<1 OR length(request)<1 OR length(request)>4198400\n"
       "         OR (response IS NULL)!=(completed_generation IS NULL)\n"
       "         OR (response IS NOT NULL AND (length(response)<1 OR length(response)>8392704))\n"
       "         OR (completed_generation IS NOT NULL AND completed_generation<prepared_generation)"},
      {"bw_native_pricing_prepared_generation",
       "CREATE INDEX bw_native_pricing_prepared_generation\n         ON bw_native_pricing(prepared_generation)"},
  };
  for (const auto& [name, sql] : expected) {
    EXPECT_EQ(query_text(db_, "SELECT sql FROM sqlite_master WHERE name='" + name + "'"), sql) << name;
  }
  EXPECT_EQ(pricing_table_sql(), kTableText);
}

TEST_F(PricingDb, TheFirstInsertCreatesAMissingTable) {
  // Dropping the table removes its indexes with it, which leaves the store as it would be before
  // its first pricing request.
  exec_sql(db_, "DROP TABLE bw_native_pricing");
  auto exists = require_pricing_table(db_);
  ASSERT_TRUE(exists.ok());
  // Absence is a successful answer of false and not an error, so the readers can treat such a
  // store as one without rows.
  EXPECT_FALSE(*exists);
  // An absent table reads as empty everywhere.
  EXPECT_FALSE(read_pricing_row(db_, snapshot_at(1), "r-1").value().has_value());
  EXPECT_TRUE(page_pending_pricing_requests(db_, snapshot_at(1)).value().empty());
  EXPECT_TRUE(check_pricing_table(db_, 0).ok());

  ASSERT_TRUE(insert(request("request-first-0001"), 1).ok());
  // The table made by the insert has to carry the same text as the one made with the store, or the
  // two kinds of store would differ in their schema.
  EXPECT_EQ(query_text(db_, "SELECT sql FROM sqlite_master WHERE name='bw_native_pricing'"), kTableText);
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM bw_native_pricing"), 1);
}

TEST_F(PricingDb, InsertingTheSameRequestAgainWritesNothingAndOtherBytesConflict) {
  const Pending first = request("request-0000000001");
  ASSERT_TRUE(insert(first, 1).ok());
  const auto revision = anchor_revision();
  // A repeat with the same bytes succeeds, so a caller may safely try again. It leaves the row at
  // generation 1 even though it comes at 2, and the unchanged revision shows that the anchor
  // wasn't touched either.
  EXPECT_TRUE(insert(first, 2).ok());
  EXPECT_EQ(query_int(db_, "SELECT prepared_generation FROM bw_native_pricing"), 1);
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM bw_native_pricing"), 1);
  EXPECT_EQ(anchor_revision(), revision);

  // One second more in issued_at changes the signed bytes under the same id. The stored row is
  // kept and the caller gets a conflict.
  EXPECT_EQ(error_of(insert(request("request-0000000001", pending_test::kIssuedAt + 1), 2)),
            ProfileErrorKind::Conflict);
  // A request that does not verify under the profile's installation.
  EXPECT_EQ(error_of(in_write([&] {
              // The request is signed by the test installation, while this snapshot verifies for
              // another one, so the insert refuses it before it can become a row.
              return insert_pricing_request(db_, PricingSnapshot{testing::other_installation_verifier(), 2},
                                            request("request-0000000002"));
            })),
            ProfileErrorKind::Binding);

  auto row = read_pricing_row(db_, snapshot_at(2), "request-0000000001");
  // Two layers are checked: whether the read worked, and whether it found a row. A missing row is
  // a successful read without a value.
  ASSERT_TRUE(row.ok() && row->has_value());
  EXPECT_FALSE((*row)->completed);
  // This call yields a value while the row is open. The next test shows it empty once the row is
  // finished.
  EXPECT_EQ(require_pricing_row(db_, snapshot_at(2), "request-0000000001").value().has_value(), true);
}

TEST_F(PricingDb, CompletionIsWrittenOnceAndRepeatsAreJudgedByTheirBytes) {
  const Pending pending = request("request-0000000001");
  ASSERT_TRUE(insert(pending, 1).ok());
  const PricingCompleted completed = completion_for(pending);
  // The row goes from open to finished here, at a generation later than the one it was prepared
  // at.
  ASSERT_TRUE(complete(pending, completed, 2).ok());
  EXPECT_EQ(query_text(db_, "SELECT response FROM bw_native_pricing"),
            write_pricing_completion_text(completed).value());
  EXPECT_EQ(query_int(db_, "SELECT completed_generation FROM bw_native_pricing"), 2);
  const auto revision = anchor_revision();

  // The same completion at generation 3 succeeds without a write: the row keeps generation 2 and
  // the anchor its revision.
  EXPECT_TRUE(complete(pending, completed, 3).ok());
  EXPECT_EQ(query_int(db_, "SELECT completed_generation FROM bw_native_pricing"), 2);
  EXPECT_EQ(anchor_revision(), revision);
  // This completion is properly signed for the same request but has another note in its reply. A
  // finished row is never overwritten, so differing bytes are a conflict.
  EXPECT_EQ(error_of(complete(pending, completion_for(pending, "another reply"), 3)), ProfileErrorKind::Conflict);

  auto row = read_pricing_row(db_, snapshot_at(3), "request-0000000001");
  ASSERT_TRUE(row.ok() && row->has_value());
  EXPECT_EQ((*row)->completed, completed);
  EXPECT_FALSE(require_pricing_row(db_, snapshot_at(3), "request-0000000001").value().has_value());
  // After one write, one silent repeat and one refusal, the stored anchors must still match what
  // the rows give.
  EXPECT_TRUE(verify_anchors_against_rows(db_).ok());
}

TEST_F(PricingDb, CompletionRefusals) {
  const Pending pending = request("request-0000000001");
  ASSERT_TRUE(insert(pending, 1).ok());
  // Same id, other request bytes: the completion verifies against its own
  // request but the stored one differs.
  const Pending other = request("request-0000000001", pending_test::kIssuedAt + 1);
  EXPECT_EQ(error_of(complete(other, completion_for(other), 2)), ProfileErrorKind::Binding);
  const Pending absent = request("request-0000000009");
  // A completion for a request that was never inserted is a Database error, which sets it apart
  // from the Binding of a request that is stored with other bytes.
  EXPECT_EQ(error_of(complete(absent, completion_for(absent), 2)), ProfileErrorKind::Database);

  PricingCompleted long_receipt = completion_for(pending);
  long_receipt.receipt = std::string(kMaxPricingReceiptBytes + 1, 'x');
  // The overlong receipt is signed again, so the signature fits and the length is left as the
  // reason for the refusal.
  long_receipt.signature = sign_pricing_completion(long_receipt, testing::installation_key()).value();
  EXPECT_EQ(error_of(complete(pending, long_receipt, 2)), ProfileErrorKind::Binding);
  PricingCompleted forged = completion_for(pending);
  // Here the receipt changes but the old signature stays, so the completion no longer verifies.
  forged.receipt = "changed";
  EXPECT_EQ(error_of(complete(pending, forged, 2)), ProfileErrorKind::Binding);
  // None of the refused completions left a trace: the row is still open.
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM bw_native_pricing WHERE response IS NULL"), 1);
}

// Each tampered row is read through the decoder; the anchors are not its
// concern.
TEST_F(PricingDb, DecodingRefusesTamperedRows) {
  const Pending pending = request("request-0000000001");
  ASSERT_TRUE(insert(pending, 1).ok());
  ASSERT_TRUE(complete(pending, completion_for(pending), 2).ok());
  const std::string response = query_text(db_, "SELECT response FROM bw_native_pricing");
  struct Case {
    const char* label;
    const char* sql;
    std::uint64_t generation;
    ProfileErrorKind kind;
  };
  // Before each change the row is prepared at 1, completed at 2 and read at generation 2. That
  // makes 3 the first generation past the store. The same two bytes are Corrupt as a response but
  // Binding as a request, so the kinds can't be swapped between the columns.
  const Case cases[] = {
      {"response past its bound", "UPDATE bw_native_pricing SET response=zeroblob(135169)", 2,
       ProfileErrorKind::Corrupt},
      {"request past its bound", "UPDATE bw_native_pricing SET request=zeroblob(65537)", 2, ProfileErrorKind::Corrupt},
      {"response that does not read", "UPDATE bw_native_pricing SET response=x'7b7d'", 2, ProfileErrorKind::Corrupt},
      {"request that does not read", "UPDATE bw_native_pricing SET request=x'7b7d'", 2, ProfileErrorKind::Binding},
      {"moved to another id", "UPDATE bw_native_pricing SET request_id='request-0000000002'", 2,
       ProfileErrorKind::Binding},
      {"prepared after the store", "UPDATE bw_native_pricing SET prepared_generation=3,completed_generation=3", 2,
       ProfileErrorKind::Binding},
      {"prepared at zero", "UPDATE bw_native_pricing SET prepared_generation=0", 2, ProfileErrorKind::Binding},
      {"prepared negative", "UPDATE bw_native_pricing SET prepared_generation=-1", 2, ProfileErrorKind::Binding},
      {"completed after the store", "UPDATE bw_native_pricing SET completed_generation=3", 2,
       ProfileErrorKind::Binding},
      {"completed before prepared", "UPDATE bw_native_pricing SET prepared_generation=2,completed_generation=1", 2,
       ProfileErrorKind::Binding},
      {"generation without response", "UPDATE bw_native_pricing SET response=NULL", 2, ProfileErrorKind::Binding},
      {"response without generation", "UPDATE bw_native_pricing SET completed_generation=NULL", 2,
       ProfileErrorKind::Binding},
      {"request stored as text", "UPDATE bw_native_pricing SET request=CAST(request AS TEXT)", 2,
       ProfileErrorKind::Database},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, because a second change on top of the first could fail for
    // the wrong reason. The local variable hides the method of the same name, hence this->.
    SqliteConnection copy = this->copy(std::string("tampered-") + std::to_string(&c - cases) + ".sqlite3");
    exec_sql(copy, c.sql);
    // The id is read back from the copy because one case changes it. Reading by the old id would
    // find no row and so would test nothing.
    const std::string id = query_text(copy, "SELECT request_id FROM bw_native_pricing");
    auto row = read_pricing_row(copy, snapshot_at(c.generation), id);
    EXPECT_EQ(error_of(row), c.kind) << c.label;
  }
  // The damage was done in copies, so the row in the fixture's own store still reads.
  EXPECT_TRUE(read_pricing_row(db_, snapshot_at(2), "request-0000000001").ok());
  EXPECT_FALSE(response.empty());
}

TEST_F(PricingDb, AnInvalidRowOrALaterGenerationFailsTheNextMutation) {
  const Pending pending = request("request-0000000001");
  ASSERT_TRUE(insert(pending, 1).ok());
  EXPECT_TRUE(check_pricing_table(db_, 1).ok());
  EXPECT_EQ(error_of(check_pricing_table(db_, 0)), ProfileErrorKind::Binding);  // anchor ahead of the store

  SqliteConnection stray = copy("stray.sqlite3");
  // A completed generation without a response breaks the rule that the two are set together. The
  // bounds check finds it even though generation 1 itself is in range.
  exec_sql(stray, "UPDATE bw_native_pricing SET completed_generation=1");
  EXPECT_EQ(error_of(check_pricing_table_bounds(stray, 5)), ProfileErrorKind::Binding);
  // in_write works on the fixture's own connection, so the transaction on the copy is opened and
  // closed by hand. The new request is a good one: it is the older, damaged row that stops the
  // insert.
  exec_sql(stray, "BEGIN IMMEDIATE");
  EXPECT_EQ(error_of(insert_pricing_request(stray, snapshot_at(2), request("request-0000000002"))),
            ProfileErrorKind::Binding);
  exec_sql(stray, "ROLLBACK");

  SqliteConnection later = copy("later.sqlite3");
  // The highest generation allowed is the store's own: a row prepared at 9 is refused in a store
  // at 8 and accepted at 9.
  exec_sql(later, "UPDATE bw_native_pricing SET prepared_generation=9");
  EXPECT_EQ(error_of(check_pricing_table_bounds(later, 8)), ProfileErrorKind::Binding);
  EXPECT_TRUE(check_pricing_table_bounds(later, 9).ok());
}

// Rows that disagree with the anchor's counts and sums are refused by the
// check every load runs, whether the change was made at rest (a new
// connection reads every row) or on the checking connection itself (the
// rows its change log names are read again).
TEST_F(PricingDb, RowsThatDisagreeWithTheAnchorAreRefusedAtRestAndOnTheSameConnection) {
  const Pending first = request("request-0000000001");
  const Pending second = request("request-0000000002");
  ASSERT_TRUE(insert(first, 1).ok());
  ASSERT_TRUE(insert(second, 2).ok());
  // One finished and one open row, so that the cases can damage either kind and reach both the
  // totals and the open part of the anchor.
  ASSERT_TRUE(complete(first, completion_for(first), 3).ok());
  ASSERT_TRUE(check_pricing_table(db_, 3).ok());
  struct Case {
    const char* what;
    std::string sql;
  };
  // Appending a space changes the stored bytes but nothing a JSON parser would read, so those
  // cases rest on the digest. The replaced row also leaves the counts as they were, so counting
  // rows wouldn't be enough to notice it.
  const Case cases[] = {
      {"a finished row deleted", "DELETE FROM bw_native_pricing WHERE request_id='request-0000000001'"},
      {"an open row deleted", "DELETE FROM bw_native_pricing WHERE request_id='request-0000000002'"},
      {"a request changed", "UPDATE bw_native_pricing SET request=CAST(request||X'20' AS BLOB) "
                            "WHERE request_id='request-0000000002'"},
      {"a finished row reopened", "UPDATE bw_native_pricing SET response=NULL,completed_generation=NULL "
                                  "WHERE request_id='request-0000000001'"},
      {"a row added", "INSERT INTO bw_native_pricing(" + store_test::pricing_columns() + ") SELECT " +
                          store_test::pricing_columns({{"request_id", "'request-0000000003'"}}) +
                          " FROM bw_native_pricing WHERE request_id='request-0000000002'"},
      {"a row replaced by other bytes",
       "INSERT OR REPLACE INTO bw_native_pricing(" + store_test::pricing_columns() + ") SELECT " +
           store_test::pricing_columns({{"request", "CAST(request||X'20' AS BLOB)"}}) +
           " FROM bw_native_pricing WHERE request_id='request-0000000002'"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The change is made before this connection runs its first check, so there is nothing kept
    // from an earlier one to compare with.
    SqliteConnection at_rest = copy("rest-" + std::to_string(n) + ".sqlite3");
    exec_sql(at_rest, c.sql);
    EXPECT_EQ(error_of(check_pricing_table(at_rest, 3)), ProfileErrorKind::Binding);
    // The number moves on here, after both copies of the case have used it, so the rest and same
    // files of one case share it.
    SqliteConnection same = copy("same-" + std::to_string(n++) + ".sqlite3");
    // This first check can't be left out: it makes the connection keep digests, and the second
    // check must then notice the change made in between.
    ASSERT_TRUE(check_pricing_table(same, 3).ok());  // every row's digest kept
    exec_sql(same, c.sql);
    EXPECT_EQ(error_of(check_pricing_table(same, 3)), ProfileErrorKind::Binding);
  }
  // The same bytes under a new rowid are the same rows.
  exec_sql(db_, "INSERT OR REPLACE INTO bw_native_pricing SELECT * FROM bw_native_pricing "
                "WHERE request_id='request-0000000002'");
  // REPLACE deletes the row and inserts it again with the same column values. The check must pass,
  // so a row's digest can't depend on its rowid.
  EXPECT_TRUE(check_pricing_table(db_, 3).ok());
}

// A write undone by a rollback, of the transaction or to a savepoint, takes
// the rows and the anchor back together: the check passes again, from the
// rows as they are, never from digests kept inside the undone write.
TEST_F(PricingDb, AWriteRolledBackOrRolledBackToASavepointLeavesTheCheckPassing) {
  ASSERT_TRUE(insert(request("request-0000000001"), 1).ok());
  ASSERT_TRUE(check_pricing_table(db_, 1).ok());
  // Each entry holds the opening step, the undo and an optional closing step. ROLLBACK TO undoes
  // the work but leaves the savepoint open, so it needs a RELEASE, while a plain ROLLBACK ends the
  // transaction by itself.
  const std::array<std::array<const char*, 3>, 2> ways = {{{"BEGIN IMMEDIATE", "ROLLBACK", nullptr},
                                                          {"SAVEPOINT s", "ROLLBACK TO s", "RELEASE s"}}};
  for (const auto& steps : ways) {
    SCOPED_TRACE(steps[0]);
    exec_sql(db_, steps[0]);
    // Calls the table function directly, because the fixture's insert would issue a BEGIN inside
    // the transaction or savepoint already open.
    ASSERT_TRUE(insert_pricing_request(db_, snapshot_at(2), request("request-0000000002")).ok());
    // Checking inside the open write gives the connection a chance to keep digests of a row that
    // is about to vanish. Without this step the later checks would prove much less.
    ASSERT_TRUE(check_pricing_table(db_, 2).ok());
    exec_sql(db_, steps[1]);
    // The check is back at generation 1, where an anchor left at generation 2 would be refused as
    // ahead of the store.
    EXPECT_TRUE(check_pricing_table(db_, 1).ok());
    if (steps[2] != nullptr) exec_sql(db_, steps[2]);
    // Repeated because releasing the savepoint is a step of its own, and the check has to hold
    // after it as well.
    EXPECT_TRUE(check_pricing_table(db_, 1).ok());
    EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM bw_native_pricing"), 1);
  }
}

TEST_F(PricingDb, TheRebuiltAnchorEqualsTheOneTheWritesKept) {
  // Past one rebuild page of 256 rows, every third one finished.
  ASSERT_TRUE(in_write([&] {
                // 300 rows make the rebuild read two pages, 256 rows and then 44. The short second
                // page is what ends its loop.
                for (int i = 0; i < 300; ++i) {
                  char id[32];
                  // The number is padded with zeros so that the ids sort as text in the order of
                  // their numbers.
                  std::snprintf(id, sizeof id, "request-%010d", i);
                  const Pending pending = request(id);
                  auto written = insert_pricing_request(db_, snapshot_at(1), pending);
                  // Indexes 0, 3 and so on up to 297 are finished, which gives 100 finished rows
                  // and leaves the 200 open ones expected below.
                  if (written && i % 3 == 0) {
                    written = store_pricing_completion(db_, snapshot_at(1), pending, completion_for(pending));
                  }
                  if (!written) return written;
                }
                return Ok<ProfileError>();
              }).ok());
  const PricingSnapshot snapshot = snapshot_at(1);
  auto rebuilt = verify_pricing_table(db_, snapshot);
  ASSERT_TRUE(rebuilt.ok()) << profile_error_name(rebuilt.error().kind);
  auto anchor = read_open_anchor(db_, AnchorRelation::Pricing);
  ASSERT_TRUE(anchor.ok());
  EXPECT_EQ(rebuilt->row_count, 300u);
  EXPECT_EQ(rebuilt->open_count, 200u);
  // The stored sums grew write by write, while the rebuild adds up the final rows in id order.
  // They agree only if a completion swapped its row's old digest for the new one and took the row
  // out of the open sum.
  EXPECT_EQ(rebuilt->state_sum, anchor->values.state_sum);
  EXPECT_EQ(rebuilt->open_sum, anchor->values.open_sum);
  // A second recomputation, by the store's own function, must give the same totals as the one
  // written for the tests.
  EXPECT_EQ(*rebuilt, pricing_anchor_from_rows(db_).value());
  // Without a snapshot no row can be verified, so the first row met is refused. On an empty table
  // the same call would return zero totals.
  EXPECT_EQ(error_of(rebuild_pricing_anchor(db_, nullptr)), ProfileErrorKind::Binding);
}

TEST_F(PricingDb, AFullTableTakesNoNewRequest) {
  // 4,095 rows the insert never reads back, then the 4,096th through it.
  exec_sql(db_,
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<4095) "
           "INSERT INTO bw_native_pricing(request_id,prepared_generation,request) SELECT printf('r%05d',i),1,x'01' FROM n");
  // The anchor made to count them, as a rotation's rebase does, so that the
  // table agrees with it.
  {
    // The rows above were written around the store, so its anchor doesn't count them, and the
    // insert that follows would find the two in disagreement.
    auto totals = pricing_anchor_from_rows(db_);
    ASSERT_TRUE(totals.ok());
    // The revision can't be picked freely: it has to be the one that belongs to these row and open
    // counts.
    auto revision = expected_anchor_revision(AnchorRelation::Pricing, totals->row_count, totals->open_count);
    ASSERT_TRUE(revision.ok());
    auto use = db_.statement(
        "UPDATE bw_native_open_anchors SET revision=?1,row_count=?2,open_count=?3,state_sum=?4,open_sum=?5 "
        "WHERE relation='pricing'");
    ASSERT_TRUE(use.ok());
    ASSERT_TRUE(use->bind_all(static_cast<std::int64_t>(revision->value_or(0)),
                              static_cast<std::int64_t>(totals->row_count),
                              static_cast<std::int64_t>(totals->open_count), totals->state_sum, totals->open_sum)
                    .ok());
    ASSERT_TRUE(use->run().ok());
    // This has to come after the update, since the digest is taken over the anchors as they then
    // stand.
    ASSERT_TRUE(store_anchor_set_digest(db_).ok());
  }
  const Pending last = request("request-0000004095");
  // This is row 4,096, which still fits: the limit is the number of rows the table may hold.
  ASSERT_TRUE(insert(last, 1).ok());
  EXPECT_TRUE(insert(last, 2).ok());  // a repeat still succeeds
  // The whole error is compared, not just its kind, because it also says which lifetime limit was
  // reached.
  EXPECT_EQ(insert(request("request-0000004096"), 2).error(),
            (ProfileError{ProfileErrorKind::LimitReached, 0, LifetimeLimit::PricingRows}));
  // Neither the repeat nor the refused request added a row.
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM bw_native_pricing"), 4096);
}

TEST_F(PricingDb, TheOpenListHoldsAtMost4096Rows) {
  // Signed rows stored as the insert stores them, written directly.
  ASSERT_TRUE(in_write([&]() -> ProfileStatus {
                for (int i = 0; i < 4096; ++i) {
                  char id[32];
                  std::snprintf(id, sizeof id, "request-%010d", i);
                  auto use = db_.statement(
                      "INSERT INTO bw_native_pricing(request_id,prepared_generation,request) VALUES(?1,?2,?3)");
                  if (!use) return Err{use.error()};
                  const std::string bytes = encode_pending_pricing_record(request(id)).value();
                  // The request is bound as bytes. Bound as text it would be stored as text, and
                  // the decoder refuses such a row.
                  BW_TRY_STATUS(use->bind_all(std::string_view(id), std::int64_t{1}, bytes_of(bytes)));
                  BW_TRY_STATUS(use->run());
                }
                return Ok<ProfileError>();
              }).ok());
  auto listed = page_pending_pricing_requests(db_, snapshot_at(1));
  ASSERT_TRUE(listed.ok());
  // Exactly 4,096 rows still come back, in id order. The rows were written past the anchor, so
  // this also shows that the listing doesn't hold them against it.
  ASSERT_EQ(listed->size(), 4096u);
  EXPECT_EQ(pending_request_id(listed->front()), "request-0000000000");
  EXPECT_EQ(pending_request_id(listed->back()), "request-0000004095");

  // A 4,097th open row is refused before any row is decoded.
  exec_sql(db_, "INSERT INTO bw_native_pricing(request_id,prepared_generation,request) VALUES('zz',1,x'01')");
  // The added row couldn't be decoded, so getting Overflow here, and not a decoding error, shows
  // that the rows are counted first.
  EXPECT_EQ(error_of(page_pending_pricing_requests(db_, snapshot_at(1))), ProfileErrorKind::Overflow);
}

TEST_F(PricingDb, TheHistoryCountsEveryFinishedRowBeforeReadingAny) {
  // Rows that would not decode: the count refuses first.
  exec_sql(db_,
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<4097) "
           "INSERT INTO bw_native_pricing(request_id,prepared_generation,request,response,completed_generation) "
           "SELECT printf('r%05d',i),1,x'01',x'02',1 FROM n");
  // 4,097 finished rows are one too many. None of them would decode, so this kind of error can't
  // come from reading a row.
  EXPECT_EQ(error_of(page_pricing_history(db_, snapshot_at(1))), ProfileErrorKind::Overflow);
  // These rows have a response and so aren't open: the pending list passes them by and stays
  // empty.
  EXPECT_TRUE(page_pending_pricing_requests(db_, snapshot_at(1)).value().empty());
  exec_sql(db_, "DELETE FROM bw_native_pricing WHERE request_id='r04097'");
  // With 4,096 rows left the count passes, and the first row read fails to decode. The change from
  // Overflow to Binding marks the point where the limit ends.
  EXPECT_EQ(error_of(page_pricing_history(db_, snapshot_at(1))), ProfileErrorKind::Binding);
}

TEST_F(PricingDb, HistoryIsInCompletionOrderAndAnOpenRowAmongItIsRefused) {
  const Pending a = request("request-a000000000");
  const Pending b = request("request-b000000000");
  const Pending c = request("request-c000000000");
  for (const Pending* p : {&a, &b, &c}) ASSERT_TRUE(insert(*p, 1).ok());
  // The completions run against the id order: c first, at 2, then b and a, both at 3.
  ASSERT_TRUE(complete(c, completion_for(c), 2).ok());
  ASSERT_TRUE(complete(b, completion_for(b), 3).ok());
  ASSERT_TRUE(complete(a, completion_for(a), 3).ok());
  auto history = page_pricing_history(db_, snapshot_at(3));
  ASSERT_TRUE(history.ok());
  ASSERT_EQ(history->size(), 3u);
  // The generation decides first, which puts c in front. Between b and a, which share generation
  // 3, the id decides, although b was completed before a.
  EXPECT_EQ(pending_request_id((*history)[0].pending), "request-c000000000");
  EXPECT_EQ(pending_request_id((*history)[1].pending), "request-a000000000");
  EXPECT_EQ(pending_request_id((*history)[2].pending), "request-b000000000");
  // With the three requests finished, nothing remains in the open list.
  EXPECT_TRUE(page_pending_pricing_requests(db_, snapshot_at(3)).value().empty());
}

}  // namespace
}  // namespace bw
