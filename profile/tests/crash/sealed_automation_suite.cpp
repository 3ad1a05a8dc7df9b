// The automation rows a rotation seals: finished cycles with their results
// and history, and finished reviews with their attempts, leave the live
// tables for the segment while what the live store still needs stays; the
// automatic cycles History lists read the same before and after; a
// segment sealed before these rows were and a changed sealed row.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/util/sha.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"
#include "profile/operations/archive_history/automation_history_across_segments.h"
#include "profile/operations/archive_space/journal_rotation.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/archive/segment_file.h"
#include "profile/price_journal/archive/segment_image.h"
#include "profile/tests/automation/checks/anchored_rows.h"
#include "profile/tests/crash/crash_checks.h"
#include "profile/tests/documents/policy_fixture.h"
#include "testing/temp_dir.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

using namespace crash_test;
namespace fs = std::filesystem;

constexpr int kCycles = 20;   // finished, one history row each
constexpr int kReviews = 19;  // 18 answered, the oldest still waiting

std::string text(const std::string& value) { return "'" + value + "'"; }
std::string document(const std::string& value) {
  return "CAST(" + text(value) + " AS BLOB)," + text(sha256_hex(value));
}

void run(SqliteConnection& db, const std::string& sql) { ASSERT_TRUE(db.execute(sql).ok()) << sql; }

std::int64_t number(SqliteConnection& db, std::string_view sql) {
  auto use = db.statement(sql);
  EXPECT_TRUE(use.ok());
  if (!use || !use->step_row()) return -1;
  auto value = use->int64_column(0);
  return value ? *value : -1;
}

std::vector<std::string> column_texts(SqliteConnection& db, std::string_view sql) {
  std::vector<std::string> out;
  auto use = db.statement(sql);
  EXPECT_TRUE(use.ok());
  if (!use) return out;
  for (;;) {
    auto more = use->step();
    EXPECT_TRUE(more.ok());
    if (!more || !*more) return out;
    out.push_back(use->text_column(0).value());
  }
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The compact file's image: decompressed, changed by `sql`, compressed again
// behind the same magic, as a writer that knows the form would.
std::string rewritten_image(const std::string& bytes, const std::string& sql) {
  const std::string magic = bytes.substr(0, 8);
  const std::string frame = bytes.substr(8);
  const auto size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  auto* image = static_cast<unsigned char*>(sqlite3_malloc64(size));
  EXPECT_EQ(ZSTD_decompress(image, size, frame.data(), frame.size()), size);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_deserialize(db, "main", image, static_cast<sqlite3_int64>(size),
                                static_cast<sqlite3_int64>(size),
                                SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE),
            SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_int64 length = 0;
  unsigned char* serialized = sqlite3_serialize(db, "main", &length, 0);
  std::string out = magic;
  out.resize(magic.size() + ZSTD_compressBound(static_cast<std::size_t>(length)));
  const std::size_t written = ZSTD_compress(out.data() + magic.size(), out.size() - magic.size(), serialized,
                                            static_cast<std::size_t>(length), 3);
  EXPECT_FALSE(ZSTD_isError(written));
  out.resize(magic.size() + written);
  sqlite3_free(serialized);
  sqlite3_close(db);
  return out;
}

class SealedAutomation : public ::testing::Test {
 protected:
  void SetUp() override {
    prepare_store(dir_.path());
    {
      auto store = open_customer_database(dir_.path());
      ASSERT_TRUE(store.ok());
      walk_whole_road(*store);
      fill_automation(store->connection(), stored_generation(*store));
    }
    reopen();
  }

  // Cycles cycle-01..20 closed one after another with a history row each and
  // a resolved result each; reviews review-01..19 started one after another,
  // every one answered but the first, each with one attempt.
  void fill_automation(SqliteConnection& db, std::uint64_t generation) {
    AutomationPolicy parts = policy_test::usd_day_parts();
    policy_ = build_automation_policy(parts.predecessor, parts.created_at, parts.descriptor, parts.controls,
                                      parts.scope_kind, parts.members, parts.bounds)
                  .value();
    run(db, "BEGIN");
    ASSERT_TRUE(automation_checks_test::store_policy_rows(db, policy_, 1, 1).ok());
    for (int n = 1; n <= kCycles; ++n) {
      const std::string id = (n < 10 ? "0" : "") + std::to_string(n);
      const std::string at = std::to_string(1000 + 10 * n);
      run(db, "INSERT INTO bw_native_automation_cycles VALUES(" + text("cycle-" + id) + "," +
                  text(policy_.policy_digest) + "," + text(policy_.scope_digest) +
                  ",3,0,50,2,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,'applied'," + at + ",'done',3)");
      run(db, "INSERT INTO bw_native_automation_history VALUES(" + std::to_string(n) + "," + text("cycle-" + id) +
                  ",'applied'," + at + ",'done',3)");
      run(db, "INSERT INTO bw_native_automation_results VALUES(" + text("execution-" + id) + "," +
                  text("cycle-" + id) + ",'42','LTC',150,2," + text("permit-request-" + id) + ",'held',300," +
                  text(std::string(64, 'e')) + ",3)");
    }
    for (int n = 1; n <= kReviews; ++n) {
      const std::string id = (n < 10 ? "0" : "") + std::to_string(n);
      const std::string reply = n == 1 ? "NULL,NULL,NULL" : document("reply-" + id) + ",3";
      run(db, "INSERT INTO bw_native_automation_reviews VALUES(" + text("review-" + id) + "," +
                  text(policy_.policy_digest) + "," + text(policy_.scope_digest) + "," + std::to_string(100 + n) +
                  ",2," + document("request-" + id) + "," + reply + ")");
      run(db, "INSERT INTO bw_native_automation_review_attempts VALUES(" + std::to_string(n) + "," +
                  text("review-" + id) + "," + std::to_string(100 + n) + ",'held'," + text(std::string(64, 'a')) +
                  ",3)");
    }
    ASSERT_TRUE(automation_checks_test::reanchor_all(db, generation).ok());
    run(db, "COMMIT");
  }

  void reopen() {
    handle_.reset();
    auto store = open_customer_database(dir_.path());
    ASSERT_TRUE(store.ok());
    auto handle = ProfileHandle::open_store(std::move(*store), road_admission(), AdmissionCheck{});
    ASSERT_TRUE(handle.ok());
    handle_.emplace(std::move(*handle));
  }

  void rotate() {
    auto state = handle_->read_profile_snapshot();
    ASSERT_TRUE(state.ok());
    auto rotated = rotate_price_journal(*handle_, state->snapshot.generation);
    ASSERT_TRUE(rotated.ok()) << profile_error_debug_text(rotated.error().profile);
    auto records = list_archive_segments(live(), identity());
    ASSERT_TRUE(records.ok());
    ASSERT_EQ(records->size(), 1u);
    record_ = records->front();
  }

  // Every cycle History lists, newest first, paged small enough to cross
  // from the live rows into the segment mid-page.
  std::vector<std::string> listed_cycles() {
    std::vector<std::string> out;
    std::optional<std::int64_t> cursor;
    for (int pages = 0; pages < 20; ++pages) {
      auto page = fetch_automation_history_across_segments(*handle_, cursor, 7);
      EXPECT_TRUE(page.ok());
      if (!page) break;
      for (const AutomationHistoryRow& row : page->entries) {
        if (cursor) {
          EXPECT_LT(row.history_id, *cursor);
        }
        out.push_back(row.cycle_id);
        cursor = row.history_id;
      }
      if (!page->next_after) break;
      EXPECT_EQ(page->next_after, cursor);
    }
    return out;
  }

  SqliteConnection& live() { return handle_->store().connection(); }
  IdentityBinding identity() const { return road_admission().binding; }
  std::string segment_path() const { return dir_.path() + "/" + archive_segment_name(1); }

  testing::TempDir dir_{"bw-sealed-automation"};
  std::optional<ProfileHandle> handle_;
  AutomationPolicy policy_;
  ArchiveSegmentRecord record_;
};

TEST_F(SealedAutomation, ARotationSealsTheFinishedRowsAndKeepsWhatTheLiveStoreStillNeeds) {
  const std::vector<std::string> before = listed_cycles();
  ASSERT_EQ(before.size(), static_cast<std::size_t>(kCycles));
  EXPECT_EQ(before.front(), "cycle-20");
  rotate();

  // The newest sixteen closings stay live with their cycles and results,
  // numbered again from 1 in their order; the four older ones are sealed.
  EXPECT_EQ(column_texts(live(), "SELECT cycle_id FROM bw_native_automation_history ORDER BY history_id"),
            std::vector<std::string>(before.rbegin() + 4, before.rend()));
  EXPECT_EQ(number(live(), "SELECT max(history_id) FROM bw_native_automation_history"), 16);
  EXPECT_EQ(number(live(), "SELECT count(*) FROM bw_native_automation_cycles"), 16);
  EXPECT_EQ(number(live(), "SELECT count(*) FROM bw_native_automation_results"), 16);
  // The sixteen newest reviews and the one still waiting stay, each with
  // its attempt; the two oldest answered ones are sealed.
  EXPECT_EQ(column_texts(live(),
                         "SELECT review_id FROM bw_native_automation_reviews WHERE review_id IN "
                         "('review-02','review-03') OR reply IS NULL ORDER BY review_id"),
            std::vector<std::string>{"review-01"});
  EXPECT_EQ(number(live(), "SELECT count(*) FROM bw_native_automation_reviews"), kReviews - 2);
  EXPECT_EQ(number(live(), "SELECT count(*) FROM bw_native_automation_review_attempts"), kReviews - 2);
  EXPECT_EQ(number(live(), "SELECT max(attempt_id) FROM bw_native_automation_review_attempts"), kReviews - 2);
  // The policy and its rows are never sealed.
  EXPECT_EQ(number(live(), "SELECT count(*) FROM bw_native_automation_policies"), 1);

  auto segment = open_archive_segment(handle_->store().directory(), record_, identity());
  ASSERT_TRUE(segment.ok());
  SqliteConnection& sealed = segment->connection();
  EXPECT_EQ(column_texts(sealed, "SELECT cycle_id FROM bw_native_automation_cycles ORDER BY cycle_id"),
            (std::vector<std::string>{"cycle-01", "cycle-02", "cycle-03", "cycle-04"}));
  EXPECT_EQ(number(sealed, "SELECT count(*) FROM bw_native_automation_results"), 4);
  EXPECT_EQ(number(sealed, "SELECT count(*) FROM bw_native_automation_history"), 4);
  EXPECT_EQ(column_texts(sealed, "SELECT review_id FROM bw_native_automation_reviews ORDER BY review_id"),
            (std::vector<std::string>{"review-02", "review-03"}));
  EXPECT_EQ(number(sealed, "SELECT count(*) FROM bw_native_automation_review_attempts"), 2);

  // History lists the same cycles, in the same order, now and reopened:
  // the anchors agree with the rows that stayed.
  EXPECT_EQ(listed_cycles(), before);
  reopen();
  EXPECT_EQ(listed_cycles(), before);
}

TEST_F(SealedAutomation, ASegmentSealedBeforeTheAutomationRowsWereStillOpens) {
  rotate();
  auto verifier = load_installation_verifier(identity());
  ASSERT_TRUE(verifier.ok());
  const std::string earlier = rewritten_image(
      file_bytes(segment_path()),
      "DROP TABLE bw_sealed_automation_cycles;DROP TABLE bw_sealed_automation_results;"
      "DROP TABLE bw_sealed_automation_history;DROP TABLE bw_sealed_automation_reviews;"
      "DROP TABLE bw_sealed_automation_review_attempts;VACUUM");
  {
    std::ofstream out(segment_path(), std::ios::binary | std::ios::trunc);
    out << earlier;
  }
  ArchiveSegmentRecord record = record_;
  record.segment_digest = sha256_hex(earlier);
  record.file_bytes = earlier.size();
  ASSERT_TRUE(sign_archive_record(record, testing::installation_key(), *verifier).ok());
  auto opened = open_archive_segment(handle_->store().directory(), record, identity());
  ASSERT_TRUE(opened.ok()) << profile_error_debug_text(opened.error());
  EXPECT_EQ(opened->executions().size(), record.execution_count);
  auto page = page_sealed_automation_history(*opened, std::nullopt, 256);
  ASSERT_TRUE(page.ok());
  EXPECT_TRUE(page->entries.empty());
}

TEST_F(SealedAutomation, AChangedSealedAutomationRowIsRefused) {
  rotate();
  auto verifier = load_installation_verifier(identity());
  ASSERT_TRUE(verifier.ok());
  const std::string original = file_bytes(segment_path());
  struct Case {
    const char* name;
    const char* sql;
  };
  const Case cases[] = {
      {"a closing moved in time", "UPDATE bw_sealed_automation_history SET terminal_at=terminal_at+1 WHERE rowid=2"},
      {"a closing that names no sealed cycle", "DELETE FROM bw_sealed_automation_cycles WHERE rowid=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string changed = rewritten_image(original, c.sql);
    {
      std::ofstream out(segment_path(), std::ios::binary | std::ios::trunc);
      out << changed;
    }
    // Its own record refuses the file outright.
    EXPECT_FALSE(open_archive_segment(handle_->store().directory(), record_, identity()).ok());
    // Even under a record signed for the changed file, the page refuses it.
    ArchiveSegmentRecord record = record_;
    record.segment_digest = sha256_hex(changed);
    record.file_bytes = changed.size();
    ASSERT_TRUE(sign_archive_record(record, testing::installation_key(), *verifier).ok());
    auto opened = open_archive_segment(handle_->store().directory(), record, identity());
    ASSERT_TRUE(opened.ok());
    auto page = page_sealed_automation_history(*opened, std::nullopt, 256);
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().kind, ProfileErrorKind::Corrupt);
  }
}

}  // namespace
}  // namespace bw
