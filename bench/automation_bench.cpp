// The open-anchor checks of an automation store filled to its row limits,
// beside a plain SQLite scan of the same rows in the same run:
//   - the load check (the anchor-set digest over the head row and the ten
//     anchors, then the count of rows that carry it);
//   - the full recheck that digests every row of the ten relations and
//     compares the sums with the anchors;
//   - a bare scan that reads every column of the same rows.
// The recheck / scan ratio is the cost of digesting over reading. Rows:
// 4,096 pricing exchanges (2 KiB request, 4 KiB reply on three in four),
// one policy of 1,000 scope members and 5,000 bounds, 1,000 cycles with
// their history rows, 5,000 results, 1,000 reviews with attempts and
// 1,000 valuation snapshots. The database is on the disk of $TMPDIR.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "anchored_rows_scan.h"
#include "profile/store/schema/native_schema.h"
#include "profile/tests/store/anchors/anchor_check_support.h"

namespace {

using namespace bw;

std::string make_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/bw-anchor-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

bool exec(SqliteConnection& db, const char* sql) {
  return sqlite3_exec(db.handle(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

constexpr const char* kFill = R"(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<4096)
INSERT INTO bw_native_pricing(request_id,prepared_generation,request,response,completed_generation)
  SELECT printf('pricing-%06d',i),i,randomblob(2048),
  CASE WHEN i%4=0 THEN NULL ELSE randomblob(4096) END,CASE WHEN i%4=0 THEN NULL ELSE i+1 END FROM n;
INSERT INTO bw_native_automation_policies VALUES(1,printf('%064d',1),NULL,1,1,randomblob(65536),printf('%064d',2));
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000)
INSERT INTO bw_native_automation_scope_members SELECT printf('%064d',1),i-1,CAST(i AS TEXT),i FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<4999)
INSERT INTO bw_native_automation_bounds SELECT printf('%064d',1),CAST(i/5+1 AS TEXT),i/5+1,
  CASE i%5 WHEN 0 THEN 'BTC' WHEN 1 THEN 'LTC' WHEN 2 THEN 'ETH' WHEN 3 THEN 'DOGE' ELSE 'BCH' END,'1.5','20.25' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000)
INSERT INTO bw_native_automation_reviews SELECT printf('review-%d',i),printf('%064d',1),printf('%064d',3),i,i,
  randomblob(1024),printf('%064d',4),randomblob(1024),printf('%064d',5),i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000)
INSERT INTO bw_native_automation_review_attempts SELECT i,printf('review-%d',i),i,'completed',printf('%064d',6),i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000)
INSERT INTO bw_native_automation_cycles SELECT printf('cycle-%d',i),printf('%064d',1),printf('%064d',3),i,0,i,i,
  randomblob(4096),printf('%064d',7),randomblob(2048),printf('%064d',8),randomblob(4096),printf('%064d',9),
  NULL,randomblob(2048),printf('%064d',10),'applied',i,'done',i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5000)
INSERT INTO bw_native_automation_results SELECT printf('execution-%d',i),printf('cycle-%d',(i-1)/5+1),
  CAST((i-1)/5+1 AS TEXT),CASE i%5 WHEN 0 THEN 'BTC' WHEN 1 THEN 'LTC' WHEN 2 THEN 'ETH' WHEN 3 THEN 'DOGE' ELSE 'BCH' END,
  i,i,printf('permit-request-%08d',i),'applied',i,printf('%064d',11),i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000)
INSERT INTO bw_native_automation_history SELECT i,printf('cycle-%d',i),'applied',i,'done',i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000)
INSERT INTO bw_native_valuation_snapshots SELECT i,i,i,randomblob(8192),printf('%064d',12) FROM n;
)";

// The anchors of rows written in bulk: each relation's totals, with the
// revision its rules give, then the anchor-set digest.
bool anchor_bulk_rows(SqliteConnection& db) {
  for (AnchorRelation relation : kAnchorRelationsInCreationOrder) {
    auto totals = recompute_anchor_totals(db, relation);
    if (!totals) return false;
    auto revision = expected_anchor_revision(relation, totals->row_count, totals->open_count);
    if (!revision) return false;
    const std::uint64_t value =
        revision->value_or(2 * totals->row_count - totals->open_count);
    auto use = db.statement(
        "UPDATE bw_native_open_anchors SET revision=?1,row_count=?2,open_count=?3,high_water=?4,state_sum=?5,"
        "open_sum=?6,last_generation=1 WHERE relation=?7");
    if (!use) return false;
    if (!use->bind_all(static_cast<std::int64_t>(value), static_cast<std::int64_t>(totals->row_count),
                       static_cast<std::int64_t>(totals->open_count), static_cast<std::int64_t>(totals->high_water),
                       totals->state_sum, totals->open_sum, anchor_relation_name(relation)) ||
        !use->run()) {
      return false;
    }
  }
  return store_anchor_set_digest(db).ok();
}

struct FilledStore {
  std::string dir = make_temp_dir();
  SqliteConnection db;
  bool ready = false;

  FilledStore() {
    auto opened = SqliteConnection::open(dir + "/customer.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!opened) return;
    db = std::move(*opened);
    ready = exec(db, "PRAGMA locking_mode=EXCLUSIVE") && exec(db, "BEGIN IMMEDIATE") &&
            create_native_tables(db, std::nullopt).ok() && exec(db, kFill) && anchor_bulk_rows(db) &&
            exec(db, "COMMIT") && verify_anchor_set(db, 1).ok() && verify_anchors_against_rows(db).ok();
  }
  ~FilledStore() {
    db = SqliteConnection{};
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

FilledStore& store() {
  static FilledStore filled;
  return filled;
}

void BM_LoadAnchorCheck(benchmark::State& state) {
  auto& filled = store();
  if (!filled.ready) return state.SkipWithError("setup failed");
  for (auto _ : state) {
    if (!verify_anchor_set(filled.db, 1)) return state.SkipWithError("verify failed");
  }
}
BENCHMARK(BM_LoadAnchorCheck)->Unit(benchmark::kMicrosecond);

void BM_RecheckEveryRow(benchmark::State& state) {
  auto& filled = store();
  if (!filled.ready) return state.SkipWithError("setup failed");
  for (auto _ : state) {
    if (!verify_anchors_against_rows(filled.db)) return state.SkipWithError("recheck failed");
  }
}
BENCHMARK(BM_RecheckEveryRow)->Unit(benchmark::kMillisecond);

void BM_PlainScanOfTheSameRows(benchmark::State& state) {
  auto& filled = store();
  if (!filled.ready) return state.SkipWithError("setup failed");
  std::int64_t rows = 0;
  for (auto _ : state) {
    if (!bench::scan_anchored_rows(filled.db, rows)) return state.SkipWithError("scan failed");
  }
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PlainScanOfTheSameRows)->Unit(benchmark::kMillisecond);

}  // namespace
