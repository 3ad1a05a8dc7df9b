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
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/strict_json.h"
#include "core/util/sha.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"
#include "profile/operations/archive_history/automation_history_across_segments.h"
#include "profile/operations/archive_space/journal_rotation.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/archive/sealed_byte_packing.h"
#include "profile/price_journal/archive/sealed_cell_references.h"
#include "profile/price_journal/archive/segment_file.h"
#include "profile/price_journal/archive/segment_image.h"
#include "profile/tests/automation/checks/anchored_rows.h"
#include "profile/tests/crash/crash_checks.h"
#include "profile/tests/crash/reopen_support.h"
#include "profile/tests/documents/policy_fixture.h"
#include "testing/temp_dir.h"
#include "testing/test_keys.h"

namespace bw::crash_test {
namespace {

namespace fs = std::filesystem;

// Fills a live store with finished automation cycles and reviews, rotates it once, and checks
// which rows moved into the segment and whether they still read the same. SetUp does the filling,
// and rotate() leaves the segment's record in record_, so it must run before a test touches the
// segment. Tests that need a different segment edit its packed database in memory through
// rewritten_image or earlier_compact_form, then sign a record for the result, since its digest and
// size have changed. Segments are read both expanded and still packed, and the two must agree.
constexpr int kCycles = 20;   // finished, one history row each
constexpr int kReviews = 19;  // 18 answered, the oldest still waiting

// Quotes are not escaped, so a value must not contain one; bytes that might go through hex_blob.
std::string text(const std::string& value) { return "'" + value + "'"; }
// Gives two SQL values, the bytes and their digest, to fill two neighbouring columns. The cast
// makes the first a blob, where a bare literal would be stored as text.
std::string document(const std::string& value) {
  return "CAST(" + text(value) + " AS BLOB)," + text(sha256_hex(value));
}

// Writes bytes as a hex literal, so JSON with quotes or other awkward bytes can stand in a
// statement: the byte 0x7b becomes 7b.
std::string hex_blob(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "X'";
  for (const char c : bytes) {
    // The cast keeps bytes from 0x80 up from turning negative where char is signed, which would
    // index before the table: 0xe2 must give 14 and then 2.
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  return out + "'";
}
// A document cell and its digest, as SQL values.
std::string blob_document(const std::string& value) { return hex_blob(value) + "," + text(sha256_hex(value)); }

// The assertion returns from this helper only, so the caller goes on to its next statement after a
// failure.
void run(SqliteConnection& db, const std::string& sql) { ASSERT_TRUE(db.execute(sql).ok()) << sql; }

// Gives -1 when no integer can be read; the counts and highest ids asked for here are not
// negative, so that fails the comparison.
std::int64_t number(SqliteConnection& db, std::string_view sql) {
  auto use = db.statement(sql);
  EXPECT_TRUE(use.ok());
  if (!use || !use->step_row()) return -1;
  auto value = use->int64_column(0);
  return value ? *value : -1;
}

// The first cell of every row a statement selects.
std::vector<std::string> column_texts(SqliteConnection& db, std::string_view sql) {
  std::vector<std::string> out;
  // Keeps the bytes alone; cells() is the one to use where the storage class matters.
  for (const auto& row : selected_rows(db, sql)) out.push_back(row.front().bytes);
  return out;
}

// The compact file's image: decompressed, changed by `sql`, compressed again
// behind the same magic, as a writer that knows the form would.
std::string rewritten_image(const std::string& bytes, const std::function<void(sqlite3*)>& change,
                            std::string magic = {}) {
  // The first eight bytes are the magic, and an empty argument keeps the file's own. Another magic
  // claims a different form for the same content.
  if (magic.empty()) magic = bytes.substr(0, 8);
  const std::string frame = bytes.substr(8);
  // The frame must record its content size, which sizes the buffer and is then checked against
  // what was decompressed.
  const auto size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  // Taken from SQLite's allocator because the free-on-close flag below hands the buffer to SQLite,
  // which frees or regrows it itself.
  auto* image = static_cast<unsigned char*>(sqlite3_malloc64(size));
  EXPECT_EQ(ZSTD_decompress(image, size, frame.data(), frame.size()), size);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // The resizeable flag lets a change add pages; without it the database could not grow past the
  // size it was loaded with.
  EXPECT_EQ(sqlite3_deserialize(db, "main", image, static_cast<sqlite3_int64>(size),
                                static_cast<sqlite3_int64>(size),
                                SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE),
            SQLITE_OK);
  // Must come before the serialization, which copies the database as it stands at that moment.
  change(db);
  sqlite3_int64 length = 0;
  unsigned char* serialized = sqlite3_serialize(db, "main", &length, 0);
  std::string out = magic;
  // Room for the magic and the worst compressed size; the frame is written straight after the
  // magic and the string cut to its true length below.
  out.resize(magic.size() + ZSTD_compressBound(static_cast<std::size_t>(length)));
  const std::size_t written = ZSTD_compress(out.data() + magic.size(), out.size() - magic.size(), serialized,
                                            static_cast<std::size_t>(length), 3);
  EXPECT_FALSE(ZSTD_isError(written));
  out.resize(magic.size() + written);
  // The serialized copy is separate from the database and is freed here; the loaded image goes
  // with the close.
  sqlite3_free(serialized);
  sqlite3_close(db);
  return out;
}
// The SQL form of the same change. One exec runs a whole list of statements separated by
// semicolons.
std::string rewritten_image(const std::string& bytes, const std::string& sql, std::string magic = {}) {
  return rewritten_image(
      bytes,
      [&sql](sqlite3* db) {
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
      },
      std::move(magic));
}

// The tables as they lie packed in the segment's image. An expanded segment shows the same rows
// under the live store's bw_native_ names.
constexpr const char* kPackedAutomationTables[] = {
    "bw_sealed_automation_cycles", "bw_sealed_automation_results", "bw_sealed_automation_history",
    "bw_sealed_automation_reviews", "bw_sealed_automation_review_attempts"};

// The same segment as the earlier compact form wrote it: every cell that
// names another holds its own plain packed cell again, behind the earlier
// magic.
std::string earlier_compact_form(const std::string& bytes) {
  // Resolves each reference cell to the bytes it names, packs those again as a plain cell and
  // writes it back in place.
  return rewritten_image(
      bytes,
      [](sqlite3* db) {
        // The byte strings that packed cells share, keyed by digest; the reader needs them to
        // unpack a cell.
        SharedByteStrings shared;
        sqlite3_stmt* read = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT digest,packed FROM bw_sealed_bytes", -1, &read, nullptr), SQLITE_OK);
        while (sqlite3_step(read) == SQLITE_ROW) {
          // Copied into strings because SQLite's column pointers hold only until the next step.
          shared.emplace(std::string(static_cast<const char*>(sqlite3_column_blob(read, 0)),
                                     static_cast<std::size_t>(sqlite3_column_bytes(read, 0))),
                         std::string(static_cast<const char*>(sqlite3_column_blob(read, 1)),
                                     static_cast<std::size_t>(sqlite3_column_bytes(read, 1))));
        }
        sqlite3_finalize(read);
        // The two limits bound the whole expansion and a single cell.
        SealedCellReader reader(shared, kMaxExpandedSegmentBytes, kMaxSealedCellBytes);
        int replaced = 0;
        for (const char* table : kPackedAutomationTables) {
          struct Plain {
            std::string column;
            sqlite3_int64 rowid;
            std::string cell;
          };
          // Replacements are gathered first and written after the select is finalized, so no table
          // is changed while it is being read.
          std::vector<Plain> plain;
          // The rowid comes first as column 0, to find the row again, so the table's own columns
          // start at 1.
          const std::string select = std::string("SELECT rowid,* FROM ") + table;
          ASSERT_EQ(sqlite3_prepare_v2(db, select.c_str(), -1, &read, nullptr), SQLITE_OK);
          while (sqlite3_step(read) == SQLITE_ROW) {
            for (int c = 1; c < sqlite3_column_count(read); ++c) {
              // References are stored as blobs, so other storage classes are passed over, as are
              // blobs that are already plain cells.
              if (sqlite3_column_type(read, c) != SQLITE_BLOB) continue;
              const std::string cell(static_cast<const char*>(sqlite3_column_blob(read, c)),
                                     static_cast<std::size_t>(sqlite3_column_bytes(read, c)));
              if (!is_reference_cell(cell)) continue;
              // The named cell lies in another table of the same image, so resolving needs the
              // open database as well as the shared strings.
              auto resolved = SealedReferenceReader(db).resolve(cell, reader);
              ASSERT_TRUE(resolved.has_value()) << table << " " << sqlite3_column_name(read, c);
              SharedByteStrings fresh;
              // The leading letter keeps whether the cell was text or a blob, which the packed
              // bytes alone do not tell.
              std::string packed(1, resolved->text ? 'T' : 'B');
              packed += pack_sealed_cell(resolved->bytes, fresh);
              // Packing reports the shared strings it relies on. They must already be in the
              // image, because nothing here adds rows to bw_sealed_bytes.
              for (const auto& entry : fresh) ASSERT_TRUE(shared.contains(entry.first));
              // The column name is copied too, since SQLite's pointer to it ends with the
              // statement.
              plain.push_back({sqlite3_column_name(read, c), sqlite3_column_int64(read, 0), std::move(packed)});
            }
          }
          sqlite3_finalize(read);
          for (const Plain& p : plain) {
            // A column name cannot be bound as a parameter, so it is joined into the text; the
            // cell and rowid are bound.
            const std::string update = std::string("UPDATE ") + table + " SET " + p.column + "=?1 WHERE rowid=?2";
            sqlite3_stmt* write = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db, update.c_str(), -1, &write, nullptr), SQLITE_OK);
            sqlite3_bind_blob(write, 1, p.cell.data(), static_cast<int>(p.cell.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(write, 2, p.rowid);
            EXPECT_EQ(sqlite3_step(write), SQLITE_DONE);
            sqlite3_finalize(write);
            ++replaced;
          }
        }
        // With no reference replaced the result would differ from the original only in its magic,
        // and the test of the earlier form would show little.
        EXPECT_GT(replaced, 0) << "the segment named no cell";
      },
      "BWSEALZ1");
}

// Every row of the automation tables, each cell with its storage class,
// keyed by the row's first cell.
std::map<std::string, std::string> automation_rows(SqliteConnection& db) {
  // Works on the live store and on an expanded segment alike, so the two maps can be compared. The
  // table's name is part of the key, as in bw_native_automation_cycles/tcycle-01.
  std::map<std::string, std::string> out;
  for (const char* table : {"bw_native_automation_cycles", "bw_native_automation_results",
                            "bw_native_automation_history", "bw_native_automation_reviews",
                            "bw_native_automation_review_attempts"}) {
    auto use = db.statement(std::string("SELECT * FROM ") + table);
    EXPECT_TRUE(use.ok());
    if (!use) return out;
    for (;;) {
      auto more = use->step();
      EXPECT_TRUE(more.ok());
      if (!more || !*more) break;
      std::string key = table;
      std::string row;
      for (int c = 0; c < use->column_count(); ++c) {
        std::string cell;
        // A letter for the storage class goes before the value, so the integer 3 and the text 3 do
        // not compare equal.
        switch (use->column_kind(c)) {
          case StatementUse::ColumnKind::Null: cell = "null"; break;
          case StatementUse::ColumnKind::Integer: cell = "i" + std::to_string(use->int64_column(c).value()); break;
          case StatementUse::ColumnKind::Text: cell = "t" + use->text_column(c).value(); break;
          default: {
            auto raw = use->raw_bytes_column(c).value();
            cell = "b" + std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
          }
        }
        if (c == 0) key += "/" + cell;
        row += cell + "|";
      }
      // A second row with the same key would be dropped; the first columns here are ids, one to a
      // row.
      out.emplace(std::move(key), std::move(row));
    }
  }
  return out;
}

// Holds one profile folder with its open handle, and after rotate() the record of the one segment
// sealed from it.
class SealedAutomation : public ::testing::Test {
 protected:
  // The inner scope closes the plain store before reopen() opens the folder again through a
  // handle.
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
  // every one answered but the first, each with one attempt. As an
  // automatic visit stores them, each cycle keeps a finished pricing row's
  // request and the reply its completion carries, and each answered review
  // the same pair again, its attempt the reply's digest.
  void fill_automation(SqliteConnection& db, std::uint64_t generation) {
    // Both are taken from a real pricing row, so the automation rows repeat bytes that the
    // rotation also finds in the pricing table.
    std::string request;
    std::string reply;
    {
      auto use = db.statement(
          "SELECT request,response FROM bw_native_pricing WHERE response IS NOT NULL ORDER BY request_id LIMIT 1");
      ASSERT_TRUE(use.ok());
      ASSERT_TRUE(use->step_row().ok());
      const auto request_bytes = use->raw_bytes_column(0).value();
      const auto response_bytes = use->raw_bytes_column(1).value();
      request.assign(reinterpret_cast<const char*>(request_bytes.data()), request_bytes.size());
      // The reply is the string under receipt inside the stored response, not the response as a
      // whole, so a reference to it has to name a member of that cell.
      auto response = parse_strict_json(
          std::string_view(reinterpret_cast<const char*>(response_bytes.data()), response_bytes.size()));
      ASSERT_TRUE(response && response->contains("receipt") && (*response)["receipt"].is_string());
      reply = (*response)["receipt"].get<std::string>();
    }
    AutomationPolicy parts = policy_test::usd_day_parts();
    policy_ = build_automation_policy(parts.predecessor, parts.created_at, parts.descriptor, parts.controls,
                                      parts.scope_kind, parts.members, parts.bounds)
                  .value();
    // One transaction covers the rows and their anchors, so the store does not commit one without
    // the other.
    run(db, "BEGIN");
    ASSERT_TRUE(automation_checks_test::store_policy_rows(db, policy_, 1, 1).ok());
    for (int n = 1; n <= kCycles; ++n) {
      // Two digits, so that ordering by id as text is also ordering by number.
      const std::string id = (n < 10 ? "0" : "") + std::to_string(n);
      // Closing times rise by ten with each cycle, from 1010 for the first to 1200 for the
      // twentieth.
      const std::string at = std::to_string(1000 + 10 * n);
      run(db, "INSERT INTO bw_native_automation_cycles VALUES(" + text("cycle-" + id) + "," +
                  text(policy_.policy_digest) + "," + text(policy_.scope_digest) +
                  ",3,0,50,2," + blob_document("{\"cycle\":\"cycle-" + id + "\",\"rig_id\":\"42\"}") + "," +
                  blob_document(request) + "," + blob_document(reply) + ",NULL,NULL,NULL,'applied'," + at +
                  ",'done',3)");
      // The history id equals the cycle's number, and the outcome and time repeat those in the
      // cycle's own row.
      run(db, "INSERT INTO bw_native_automation_history VALUES(" + std::to_string(n) + "," + text("cycle-" + id) +
                  ",'applied'," + at + ",'done',3)");
      run(db, "INSERT INTO bw_native_automation_results VALUES(" + text("execution-" + id) + "," +
                  text("cycle-" + id) + ",'42','LTC',150,2," + text("permit-request-" + id) + ",'held',300," +
                  text(std::string(64, 'e')) + ",3)");
    }
    for (int n = 1; n <= kReviews; ++n) {
      const std::string id = (n < 10 ? "0" : "") + std::to_string(n);
      // The first review has no reply, digest or closing value, which is what marks it as still
      // waiting.
      const std::string answered = n == 1 ? "NULL,NULL,NULL" : blob_document(reply) + ",3";
      // The waiting review asks with a text of its own, while the answered ones repeat the pricing
      // request.
      const std::string asked = n == 1 ? document("request-" + id) : blob_document(request);
      run(db, "INSERT INTO bw_native_automation_reviews VALUES(" + text("review-" + id) + "," +
                  text(policy_.policy_digest) + "," + text(policy_.scope_digest) + "," + std::to_string(100 + n) +
                  ",2," + asked + "," + answered + ")");
      // An answered review's attempt holds the same digest as the one stored beside its reply, so
      // it can be sealed as a reference too.
      const std::string evidence = n == 1 ? std::string(64, 'a') : sha256_hex(reply);
      run(db, "INSERT INTO bw_native_automation_review_attempts VALUES(" + std::to_string(n) + "," +
                  text("review-" + id) + "," + std::to_string(100 + n) + ",'held'," + text(evidence) + ",3)");
    }
    // The rows went in by plain SQL, so the anchors are made again over them, after the last
    // insert and at the store's current generation.
    ASSERT_TRUE(automation_checks_test::reanchor_all(db, generation).ok());
    run(db, "COMMIT");
  }

  void reopen() {
    // The old handle goes first, so the folder is not opened twice at once. References from live()
    // taken before this are no longer valid.
    handle_.reset();
    auto store = open_customer_database(dir_.path());
    ASSERT_TRUE(store.ok());
    auto handle = ProfileHandle::open_store(std::move(*store), road_admission(), AdmissionCheck{});
    ASSERT_TRUE(handle.ok());
    handle_.emplace(std::move(*handle));
  }

  // Meant to run once in a test: it expects exactly one segment afterwards and keeps that
  // segment's record in record_.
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
    // Twenty cycles by sevens make pages of 7, 7 and 6. After a rotation sixteen are live, so the
    // live rows run out two rows past the start of the third page.
    std::vector<std::string> out;
    std::optional<std::int64_t> cursor;
    // The bound ends the loop if a faulty cursor never reaches the last page.
    for (int pages = 0; pages < 20; ++pages) {
      auto page = fetch_automation_history_across_segments(*handle_, cursor, 7);
      EXPECT_TRUE(page.ok());
      if (!page) break;
      for (const AutomationHistoryRow& row : page->entries) {
        if (cursor) {
          // Ids must fall strictly, across page ends as well, so a row repeated or out of order is
          // caught.
          EXPECT_LT(row.history_id, *cursor);
        }
        out.push_back(row.cycle_id);
        cursor = row.history_id;
      }
      if (!page->next_after) break;
      // The cursor a page offers must be the id of the last row it gave, or the next page would
      // skip or repeat rows.
      EXPECT_EQ(page->next_after, cursor);
    }
    return out;
  }

  // `earlier` put in place of the segment file, with a record signed for it.
  ArchiveSegmentRecord replace_segment(const std::string& bytes) {
    {
      // The inner scope closes the stream, so all the bytes are in the file before a segment is
      // opened from it.
      std::ofstream out(segment_path(), std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    auto verifier = load_installation_verifier(identity());
    EXPECT_TRUE(verifier.ok());
    // A copy, so record_ still describes the segment as it was sealed. The signed record is only
    // returned; the live store keeps its own.
    ArchiveSegmentRecord record = record_;
    record.segment_digest = sha256_hex(bytes);
    record.file_bytes = bytes.size();
    // Signed last, once the digest and size are those of the new bytes.
    EXPECT_TRUE(sign_archive_record(record, testing::installation_key(), *verifier).ok());
    return record;
  }

  // The reference belongs to the current handle and must be fetched again after reopen().
  SqliteConnection& live() { return handle_->store().connection(); }
  IdentityBinding identity() const { return road_admission().binding; }
  std::string segment_path() const { return dir_.path() + "/" + archive_segment_name(1); }

  // Declared before the handle, so it is destroyed after it and the folder outlives the open
  // store.
  testing::TempDir dir_{"bw-sealed-automation"};
  std::optional<ProfileHandle> handle_;
  AutomationPolicy policy_;
  ArchiveSegmentRecord record_;
};

TEST_F(SealedAutomation, ARotationSealsTheFinishedRowsAndKeepsWhatTheLiveStoreStillNeeds) {
  // Read while all twenty cycles are live, as the measure for the listings after the rotation.
  const std::vector<std::string> before = listed_cycles();
  ASSERT_EQ(before.size(), static_cast<std::size_t>(kCycles));
  EXPECT_EQ(before.front(), "cycle-20");
  rotate();

  // The newest sixteen closings stay live with their cycles and results,
  // numbered again from 1 in their order; the four older ones are sealed.
  EXPECT_EQ(column_texts(live(), "SELECT cycle_id FROM bw_native_automation_history ORDER BY history_id"),
            std::vector<std::string>(before.rbegin() + 4, before.rend()));
  // Sixteen rows with 16 as the highest id: the row that was 20 is now 16, and the one that was 5
  // is now 1.
  EXPECT_EQ(number(live(), "SELECT max(history_id) FROM bw_native_automation_history"), 16);
  EXPECT_EQ(number(live(), "SELECT count(*) FROM bw_native_automation_cycles"), 16);
  EXPECT_EQ(number(live(), "SELECT count(*) FROM bw_native_automation_results"), 16);
  // The sixteen newest reviews and the one still waiting stay, each with
  // its attempt; the two oldest answered ones are sealed.
  EXPECT_EQ(column_texts(live(),
                         "SELECT review_id FROM bw_native_automation_reviews WHERE review_id IN "
                         "('review-02','review-03') OR reply IS NULL ORDER BY review_id"),
            std::vector<std::string>{"review-01"});
  // Nineteen less two: reviews 04 to 19 and the waiting review-01 stay, though review-01 is the
  // oldest of all.
  EXPECT_EQ(number(live(), "SELECT count(*) FROM bw_native_automation_reviews"), kReviews - 2);
  EXPECT_EQ(number(live(), "SELECT count(*) FROM bw_native_automation_review_attempts"), kReviews - 2);
  // The highest attempt id equals the count, so attempts are numbered again without a gap: the one
  // that was 19 is now 17.
  EXPECT_EQ(number(live(), "SELECT max(attempt_id) FROM bw_native_automation_review_attempts"), kReviews - 2);
  // The policy and its rows are never sealed.
  EXPECT_EQ(number(live(), "SELECT count(*) FROM bw_native_automation_policies"), 1);

  auto segment = open_archive_segment(handle_->store().directory(), record_, identity());
  ASSERT_TRUE(segment.ok());
  SqliteConnection& sealed = segment->connection();
  EXPECT_EQ(column_texts(sealed, "SELECT cycle_id FROM bw_native_automation_cycles ORDER BY cycle_id"),
            (std::vector<std::string>{"cycle-01", "cycle-02", "cycle-03", "cycle-04"}));
  // Results and history rows follow their cycles, one of each for every sealed cycle.
  EXPECT_EQ(number(sealed, "SELECT count(*) FROM bw_native_automation_results"), 4);
  EXPECT_EQ(number(sealed, "SELECT count(*) FROM bw_native_automation_history"), 4);
  EXPECT_EQ(column_texts(sealed, "SELECT review_id FROM bw_native_automation_reviews ORDER BY review_id"),
            (std::vector<std::string>{"review-02", "review-03"}));
  EXPECT_EQ(number(sealed, "SELECT count(*) FROM bw_native_automation_review_attempts"), 2);

  // History lists the same cycles, in the same order, now and reopened:
  // the anchors agree with the rows that stayed.
  EXPECT_EQ(listed_cycles(), before);
  // Repeated on a new handle, so the listing rests on what is stored and not on what the old
  // handle held in memory.
  reopen();
  EXPECT_EQ(listed_cycles(), before);
}

// Every cell a statement selects, with its storage class, row after row.
std::vector<std::string> cells(SqliteConnection& db, std::string_view sql) {
  // Keeps text and blob apart by a leading letter, so a cell that came back with the right bytes
  // in the wrong class is noticed.
  std::vector<std::string> out;
  for (const auto& row : selected_rows(db, sql)) {
    for (const SelectedCell& cell : row) {
      if (cell.kind == StatementUse::ColumnKind::Text) {
        out.push_back("t" + cell.bytes);
      } else if (cell.kind == StatementUse::ColumnKind::Blob) {
        out.push_back("b" + cell.bytes);
      } else {
        // Null and numeric cells lose their value here; the review statements below select text
        // and blobs.
        out.push_back("?");
      }
    }
  }
  return out;
}

// Gives the same four cells as kReviewCells, unpacked where they lie. The two lists match row for
// row because the reviews are packed in review_id order.
constexpr std::string_view kPackedReviewCells =
    "SELECT bw_unpacked(request),bw_unpacked(request_sha256),bw_unpacked(reply),bw_unpacked(reply_sha256)\n"
    "       FROM bw_sealed_automation_reviews ORDER BY rowid";
constexpr std::string_view kReviewCells =
    "SELECT request,request_sha256,reply,reply_sha256 FROM bw_native_automation_reviews ORDER BY review_id";

TEST_F(SealedAutomation, AVisitsRepeatedExchangeIsSealedOnceAndReadBackWhole) {
  // Taken before the rotation, since the sealed rows leave the live tables.
  const auto before = automation_rows(live());
  rotate();
  const std::string bytes = whole_file_bytes(segment_path());
  EXPECT_EQ(compact_form(bytes), CompactForm::References);
  // The request and reply are kept once, in the pricing row: the cycles'
  // and reviews' cells, and the digests beside them, only name it.
  (void)rewritten_image(bytes, [](sqlite3* db) {
    // One row for each of three tables, holding the longest cell among the columns that should
    // only name another. The image is merely read; the rewritten file is dropped.
    const char* longest =
        "SELECT max(max(length(recommendation_request)),max(length(recommendation_request_sha256)),"
        "max(length(recommendation_reply)),max(length(recommendation_reply_sha256)),max(length(collection_sha256))) "
        "FROM bw_sealed_automation_cycles UNION ALL "
        "SELECT max(max(length(request)),max(length(request_sha256)),max(length(reply)),max(length(reply_sha256))) "
        "FROM bw_sealed_automation_reviews UNION ALL "
        "SELECT max(length(evidence_sha256)) FROM bw_sealed_automation_review_attempts";
    sqlite3_stmt* use = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, longest, -1, &use, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    int rows = 0;
    while (sqlite3_step(use) == SQLITE_ROW) {
      // A cell that had kept its own copy of the request or reply would be too long for this
      // bound.
      EXPECT_LT(sqlite3_column_int64(use, 0), static_cast<sqlite3_int64>(kMinReferencedCellBytes)) << "row " << rows;
      ++rows;
    }
    sqlite3_finalize(use);
    // Without this a statement that stopped early would pass with nothing compared.
    EXPECT_EQ(rows, 3);
  });

  // Expanded, every sealed row is the live row it was, byte for byte.
  auto segment = open_archive_segment(handle_->store().directory(), record_, identity());
  ASSERT_TRUE(segment.ok()) << profile_error_debug_text(segment.error());
  const auto sealed = automation_rows(segment->connection());
  // Four cycles, four results and four history rows, then two reviews with two attempts.
  EXPECT_EQ(sealed.size(), 4u + 4u + 4u + 2u + 2u);
  for (const auto& [key, row] : sealed) {
    // The sealed history rows keep the ids they had, so the old key finds them even though the
    // live rows are numbered again.
    const auto found = before.find(key);
    ASSERT_NE(found, before.end()) << key;
    EXPECT_EQ(row, found->second) << key;
  }
  // Read where it lies, as History's pages read the packed image, each
  // cell gives the same bytes.
  auto paged = open_archive_segment(handle_->store().directory(), record_, identity(), SegmentJournalCheck::RowsOnRead);
  ASSERT_TRUE(paged.ok());
  // Makes sure the comparison reads the packed image and not a second expanded copy.
  ASSERT_TRUE(paged->packed());
  const auto expanded = cells(segment->connection(), kReviewCells);
  // Two sealed reviews of four cells each.
  EXPECT_EQ(expanded.size(), 8u);
  EXPECT_EQ(cells(paged->connection(), kPackedReviewCells), expanded);
}

TEST_F(SealedAutomation, ASegmentOfTheEarlierCompactFormStillReads) {
  rotate();
  BoundDirectory& folder = handle_->store().directory();
  // Kept outside the scope below, which closes the segment before its file is written over.
  std::map<std::string, std::string> sealed;
  std::vector<AutomationHistoryRow> listed;
  std::vector<std::string> reviews;
  {
    auto segment = open_archive_segment(folder, record_, identity());
    ASSERT_TRUE(segment.ok());
    sealed = automation_rows(segment->connection());
    reviews = cells(segment->connection(), kReviewCells);
    // No cursor starts at the newest closing, and 256 is far above the four sealed here, so one
    // page holds them all.
    auto page = page_sealed_automation_history(*segment, std::nullopt, 256);
    ASSERT_TRUE(page.ok());
    listed = page->entries;
  }
  ASSERT_EQ(listed.size(), 4u);
  // What the earlier form wrote: each repeated cell in full.
  const std::string earlier = earlier_compact_form(whole_file_bytes(segment_path()));
  // Both forms count as compact; compact_form tells them apart.
  ASSERT_TRUE(is_compact_segment(earlier));
  EXPECT_EQ(compact_form(earlier), CompactForm::Earlier);
  const ArchiveSegmentRecord record = replace_segment(earlier);

  auto opened = open_archive_segment(folder, record, identity());
  ASSERT_TRUE(opened.ok()) << profile_error_debug_text(opened.error());
  // The record still carries the execution count from the rotation, so the changed file must yield
  // the same number.
  EXPECT_EQ(opened->executions().size(), record.execution_count);
  EXPECT_EQ(automation_rows(opened->connection()), sealed);
  auto page = page_sealed_automation_history(*opened, std::nullopt, 256);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->entries, listed);
  auto paged = open_archive_segment(folder, record, identity(), SegmentJournalCheck::RowsOnRead);
  ASSERT_TRUE(paged.ok());
  // The earlier form must also serve reads without being expanded, giving the same cells and the
  // same history page.
  ASSERT_TRUE(paged->packed());
  EXPECT_EQ(cells(paged->connection(), kPackedReviewCells), reviews);
  auto paged_page = page_sealed_automation_history(*paged, std::nullopt, 256);
  ASSERT_TRUE(paged_page.ok());
  EXPECT_EQ(paged_page->entries, listed);
}

TEST_F(SealedAutomation, ADamagedReferenceIsRefused) {
  rotate();
  const std::string original = whole_file_bytes(segment_path());
  // An empty magic keeps the file's own, so only the last case changes it.
  struct Case {
    const char* name;
    const char* sql;
    const char* magic;
  };
  // A review's request naming the pricing table's request column (2) or
  // response column (3), or a cycle's request (table 1, column 9).
  const Case cases[] = {
      {"a row that is not there", "UPDATE bw_sealed_automation_reviews SET request=X'7300027f' WHERE rowid=1", ""},
      {"a cell that is itself a reference", "UPDATE bw_sealed_automation_reviews SET request=X'73010901' WHERE rowid=1",
       ""},
      {"a member the named cell does not hold",
       "UPDATE bw_sealed_automation_reviews SET request=X'6d000301076d697373696e67' WHERE rowid=1", ""},
      {"bytes after the place", "UPDATE bw_sealed_automation_reviews SET request=X'7300020100' WHERE rowid=1", ""},
      {"a table no reference names", "UPDATE bw_sealed_automation_reviews SET request=X'73090201' WHERE rowid=1", ""},
      {"references behind the earlier form's magic", "SELECT 1", "BWSEALZ1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the original bytes, and its record is signed for the changed file.
    // Digest, size and signature therefore agree, and the refusal has to come from the reference
    // itself.
    const ArchiveSegmentRecord record = replace_segment(rewritten_image(original, c.sql, c.magic));
    auto opened = open_archive_segment(handle_->store().directory(), record, identity());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, ProfileErrorKind::Corrupt);
  }
  // The file as it was still opens.
  const ArchiveSegmentRecord record = replace_segment(original);
  // Goes through the same replacing and signing as the cases, which shows that neither of them
  // caused the refusals.
  EXPECT_TRUE(open_archive_segment(handle_->store().directory(), record, identity()).ok());
}

TEST_F(SealedAutomation, ASegmentSealedBeforeTheAutomationRowsWereStillOpens) {
  rotate();
  auto verifier = load_installation_verifier(identity());
  ASSERT_TRUE(verifier.ok());
  // The automation tables are dropped whole rather than emptied, and the vacuum rebuilds the image
  // so their freed pages do not remain in it.
  const std::string earlier =
      rewritten_image(whole_file_bytes(segment_path()),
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
  // The journal's own rows were not touched, so the executions still match the count in the
  // record.
  EXPECT_EQ(opened->executions().size(), record.execution_count);
  auto page = page_sealed_automation_history(*opened, std::nullopt, 256);
  ASSERT_TRUE(page.ok());
  // Missing tables read as an empty page, not as an error.
  EXPECT_TRUE(page->entries.empty());
}

TEST_F(SealedAutomation, AChangedSealedAutomationRowIsRefused) {
  rotate();
  auto verifier = load_installation_verifier(identity());
  ASSERT_TRUE(verifier.ok());
  const std::string original = whole_file_bytes(segment_path());
  struct Case {
    const char* name;
    const char* sql;
  };
  // The first case alters a closing that still has its cycle; the second removes a cycle and
  // leaves the closing that names it.
  const Case cases[] = {
      {"a closing moved in time", "UPDATE bw_sealed_automation_history SET terminal_at=terminal_at+1 WHERE rowid=2"},
      {"a closing that names no sealed cycle", "DELETE FROM bw_sealed_automation_cycles WHERE rowid=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made from the original each time, so the second case does not also carry the first one's
    // change.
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
    // Opening does not refuse these rows, unlike a damaged reference; the check falls to the page
    // that reads them.
    ASSERT_TRUE(opened.ok());
    auto page = page_sealed_automation_history(*opened, std::nullopt, 256);
    // The whole page fails as corrupt, rather than leaving out the changed row and returning the
    // others.
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().kind, ProfileErrorKind::Corrupt);
  }
}

}  // namespace
}  // namespace bw::crash_test
