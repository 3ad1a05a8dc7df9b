// What the open of a sealed segment file refuses before it costs anything:
// a small file whose cells would unpack to gigabytes, a schema with more
// than the segment's tables and what SQLite makes for them, a frame that
// carries no checksum where no record vouches for it; and every connection
// a segment is read through keeps its schema from running anything.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/archive/segment_leftovers.h"
#include "profile/tests/price_journal/archive/archived_journal_page_support.h"
#include "profile/tests/price_journal/archive/segment_file_support.h"

namespace bw::segment_test {
namespace {

const InstallationVerifier& verifier() { return testing::installation_verifier(); }

bool opens(const SegmentFolder& segment, SegmentRowForm form = SegmentRowForm::Expanded) {
  return open_archive_segment_file(segment.folder(), 1, verifier(), form).ok();
}

std::optional<UnrecordedKind> unrecorded_kind(const SegmentFolder& segment, const std::optional<JournalHead>& live) {
  auto found = find_unrecorded_segment_files(segment.folder(), {}, 0, live, verifier());
  if (!found.ok() || found->size() != 1) return std::nullopt;
  return found->front().kind;
}

// Far below what the nested cells would unpack to (gigabytes), far above
// what one bounded cell costs.
constexpr long kModestGrowthKib = 256 * 1024;

TEST(SegmentOpenBounds, NestedSharedStringsCostLittleSignedOrNot) {
  struct Case {
    const char* name;
    bool signed_seal;
  };
  for (const Case& c : {Case{"a seal that does not verify", false}, Case{"a seal of this installation", true}}) {
    SCOPED_TRACE(c.name);
    SegmentFolder segment;
    segment.put(changed_image(segment.sealed(), [&](sqlite3* db) {
      plant_nested_strings(db);
      if (!c.signed_seal) run_sql(db, "UPDATE bw_journal_archive_seal SET store_generation=store_generation+1");
    }));
    EXPECT_LT(read_file(segment.path()).size(), 16384u);
    const ArchiveSegmentRecord record = segment.record_of_file();
    const long growth = peak_growth_kib([&] {
      // The open's look at an unrecorded file, the file opened either way,
      // and the verified opens against a record naming its digest.
      const auto kind = unrecorded_kind(segment, std::nullopt);
      if (kind != (c.signed_seal ? UnrecordedKind::Later : UnrecordedKind::Foreign)) return false;
      if (opens(segment)) return false;
      auto packed = open_archive_segment_file(segment.folder(), 1, verifier(), SegmentRowForm::Packed);
      if (packed.ok() != c.signed_seal) return false;
      if (packed.ok()) {
        auto cell = packed->connection.statement("SELECT bw_unpacked(entry) FROM bw_sealed_journal");
        if (!cell.ok() || cell->step().ok()) return false;
      }
      if (open_archive_segment(segment.folder(), record, identity()).ok()) return false;
      auto paged = open_archive_segment(segment.folder(), record, identity(), SegmentJournalCheck::RowsOnRead);
      return !paged.ok() || !page_archived_journal_entries(*paged, identity(), std::nullopt, 4).ok();
    });
    EXPECT_GE(growth, 0) << "a nested cell was not refused";
    EXPECT_LT(growth, kModestGrowthKib);
  }
}

TEST(SegmentOpenBounds, AnUnrecordedSealIsJudgedWithoutItsCells) {
  // A seal of the live head is the rotation's own leftover however its
  // cells read: the judgement needs the seal alone.
  SegmentFolder segment;
  auto opened = open_archive_segment_file(segment.folder(), 1, verifier());
  ASSERT_TRUE(opened.ok());
  const JournalHead head = opened->seal.sealed_head;
  segment.put(changed_image(segment.sealed(), [](sqlite3* db) { plant_nested_strings(db); }));
  const long growth = peak_growth_kib([&] { return unrecorded_kind(segment, head) == UnrecordedKind::OwnLeftover; });
  EXPECT_GE(growth, 0);
  EXPECT_LT(growth, kModestGrowthKib);
}

// A foreign writer's schema entries, made under a plain name and moved to
// a reserved one as only writable_schema can.
void reserved(sqlite3* db, const char* create, const char* plain, const char* name, const char* sql) {
  run_sql(db, create);
  run_sql(db, "PRAGMA writable_schema=1");
  sqlite3_stmt* use = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE sqlite_master SET name=?1,sql=?2 WHERE name=?3", -1, &use, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(use, 1, name, -1, SQLITE_STATIC);
  sqlite3_bind_text(use, 2, sql, -1, SQLITE_STATIC);
  sqlite3_bind_text(use, 3, plain, -1, SQLITE_STATIC);
  EXPECT_EQ(sqlite3_step(use), SQLITE_DONE) << sqlite3_errmsg(db);
  EXPECT_EQ(sqlite3_changes(db), 1);
  sqlite3_finalize(use);
  run_sql(db, "PRAGMA writable_schema=0");
}

TEST(SegmentSchema, OnlyWhatSqliteMakesForTheTablesPasses) {
  struct Case {
    const char* name;
    std::function<void(sqlite3*)> change;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"as sealed", [](sqlite3*) {}, true},
      {"analyzed (sqlite_stat tables)", [](sqlite3* db) { run_sql(db, "ANALYZE"); }, true},
      {"an index under a reserved name",
       [](sqlite3* db) {
         reserved(db, "CREATE INDEX bw_seal_number ON bw_journal_archive_seal(number)", "bw_seal_number",
                  "sqlite_seal_number", "CREATE INDEX sqlite_seal_number ON bw_journal_archive_seal(number)");
       },
       false},
      {"a trigger under a reserved name",
       [](sqlite3* db) {
         reserved(db, "CREATE TRIGGER bw_seal_read AFTER UPDATE ON bw_journal_archive_seal BEGIN SELECT 1; END",
                  "bw_seal_read", "sqlite_seal_read",
                  "CREATE TRIGGER sqlite_seal_read AFTER UPDATE ON bw_journal_archive_seal BEGIN SELECT 1; END");
       },
       false},
      {"an index named as a constraint's own",
       [](sqlite3* db) {
         reserved(db, "CREATE INDEX bw_seal_head ON bw_journal_archive_seal(sealed_head)", "bw_seal_head",
                  "sqlite_autoindex_bw_journal_archive_seal_1",
                  "CREATE INDEX sqlite_autoindex_bw_journal_archive_seal_1 ON bw_journal_archive_seal(sealed_head)");
       },
       false},
      {"a table under a reserved name",
       [](sqlite3* db) { reserved(db, "CREATE TABLE bw_extra(a)", "bw_extra", "sqlite_extra", "CREATE TABLE sqlite_extra(a)"); },
       false},
      {"a view under a reserved name",
       [](sqlite3* db) {
         reserved(db, "CREATE VIEW bw_seal_view AS SELECT number FROM bw_journal_archive_seal", "bw_seal_view",
                  "sqlite_stat1", "CREATE VIEW sqlite_stat1 AS SELECT number FROM bw_journal_archive_seal");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentFolder segment;
    segment.put(changed_image(segment.sealed(), c.change));
    EXPECT_EQ(opens(segment), c.opens) << "compact, expanded";
    EXPECT_EQ(opens(segment, SegmentRowForm::Packed), c.opens) << "compact, packed";
    segment.put(earlier_form(segment.sealed(), c.change));
    EXPECT_EQ(opens(segment), c.opens) << "earlier form";
  }
}

TEST(SegmentConnections, AreDefensiveWithAnUntrustedSchema) {
  SegmentFolder segment;
  const std::string earlier = earlier_form(segment.sealed());
  struct Case {
    const char* name;
    std::string bytes;
    SegmentRowForm form;
  };
  for (const Case& c : {Case{"compact, expanded", segment.sealed(), SegmentRowForm::Expanded},
                        Case{"compact, packed", segment.sealed(), SegmentRowForm::Packed},
                        Case{"earlier form", earlier, SegmentRowForm::Expanded}}) {
    SCOPED_TRACE(c.name);
    segment.put(c.bytes);
    auto opened = open_archive_segment_file(segment.folder(), 1, verifier(), c.form);
    ASSERT_TRUE(opened.ok());
    int defensive = -1;
    ASSERT_EQ(sqlite3_db_config(opened->connection.handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive), SQLITE_OK);
    EXPECT_EQ(defensive, 1);
    int trusted = -1;
    ASSERT_EQ(sqlite3_db_config(opened->connection.handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &trusted),
              SQLITE_OK);
    EXPECT_EQ(trusted, 0);
  }
}

TEST(SegmentFrame, AFrameWithoutItsChecksumIsReadOnlyAgainstItsSignedRecord) {
  SegmentFolder segment;
  auto sealed = open_archive_segment_file(segment.folder(), 1, verifier());
  ASSERT_TRUE(sealed.ok());
  const JournalHead head = sealed->seal.sealed_head;
  segment.put(changed_image(segment.sealed(), [](sqlite3*) {}, /*checksum=*/false));
  EXPECT_FALSE(opens(segment));
  EXPECT_FALSE(opens(segment, SegmentRowForm::Packed));
  // Unrecorded, it is no leftover to delete but a file to set aside.
  EXPECT_EQ(unrecorded_kind(segment, head), UnrecordedKind::Foreign);
  // Recorded, the record's digest of the whole file vouches for it.
  const ArchiveSegmentRecord record = segment.record_of_file();
  EXPECT_TRUE(open_archive_segment(segment.folder(), record, identity()).ok());
  EXPECT_TRUE(open_archive_segment(segment.folder(), record, identity(), SegmentJournalCheck::RowsOnRead).ok());
  // The same bytes as sealed, with the checksum, are the leftover.
  segment.put(segment.sealed());
  EXPECT_EQ(unrecorded_kind(segment, head), UnrecordedKind::OwnLeftover);
}

}  // namespace
}  // namespace bw::segment_test
