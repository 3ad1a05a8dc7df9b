// The integrity check of the native tables that every profile load and
// every profile write runs, on a store filled to its row limits, beside a
// plain SQLite scan that reads every column of the same rows in the same
// run. Rows: 4,096 pricing exchanges (2 KiB request, 4 KiB reply on three
// in four), one policy of 1,000 scope members and 5,000 bounds (its stored
// document decoded and verified by the check), 1,000 ended cycles with
// their history rows and 5,000 resolved results, the active cycle with
// 5,000 unresolved results (the most one cycle may hold, each checked
// against the scope), 1,000 reviews with attempts and 1,000 valuation
// snapshots. The database is on the disk of $TMPDIR.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "anchored_rows_scan.h"
#include "profile/automation/checks/native_integrity.h"
#include "profile/store/schema/native_schema.h"
#include "profile/tests/automation/checks/anchored_rows.h"
#include "profile/tests/documents/policy_fixture.h"

namespace {

using namespace bw;

constexpr std::uint64_t kGeneration = 10'000;

std::string make_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/bw-integrity-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

bool exec(SqliteConnection& db, const std::string& sql) {
  return sqlite3_exec(db.handle(), sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// 1,000 rigs, each with a complete USD/day bound in all five currencies.
AutomationPolicy largest_policy() {
  AutomationPolicy p = policy_test::usd_day_parts();
  p.members.clear();
  p.bounds.clear();
  const PricingCurrency currencies[] = {PricingCurrency::BTC, PricingCurrency::LTC, PricingCurrency::ETH,
                                        PricingCurrency::DOGE, PricingCurrency::BCH};
  for (int rig = 1; rig <= 1000; ++rig) {
    p.members.push_back(std::to_string(rig));
    for (PricingCurrency currency : currencies) {
      p.bounds.push_back(policy_test::usd_bound(std::to_string(rig), currency, "1.5", "20.25"));
    }
  }
  auto built = build_automation_policy(p.predecessor, p.created_at, p.descriptor, p.controls, p.scope_kind,
                                       p.members, p.bounds);
  return built ? std::move(*built) : AutomationPolicy{};
}

// Every row but the policy's, in bulk; ?P and ?S stand for the policy and
// scope digests.
std::string fill_statements(const AutomationPolicy& policy) {
  std::string sql = R"(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<4096)
INSERT INTO bw_native_pricing(request_id,prepared_generation,request,response,completed_generation)
  SELECT printf('pricing-%06d',i),i,randomblob(2048),
  CASE WHEN i%4=0 THEN NULL ELSE randomblob(4096) END,CASE WHEN i%4=0 THEN NULL ELSE i+1 END FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000)
INSERT INTO bw_native_automation_reviews SELECT printf('review-%d',i),'?P','?S',i,i,
  randomblob(1024),printf('%064d',4),randomblob(1024),printf('%064d',5),i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000)
INSERT INTO bw_native_automation_review_attempts SELECT i,printf('review-%d',i),i,'completed',printf('%064d',6),i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000)
INSERT INTO bw_native_automation_cycles SELECT printf('cycle-%d',i),'?P','?S',i,0,i,i,
  randomblob(4096),printf('%064d',7),randomblob(2048),printf('%064d',8),randomblob(4096),printf('%064d',9),
  NULL,randomblob(2048),printf('%064d',10),'applied',i,'done',i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000)
INSERT INTO bw_native_automation_history SELECT i,printf('cycle-%d',i),'applied',i,'done',i FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<4999)
INSERT INTO bw_native_automation_results SELECT printf('settled-%05d',i),printf('cycle-%d',i/5+1),
  CAST(i/5+1 AS TEXT),CASE i%5 WHEN 0 THEN 'BTC' WHEN 1 THEN 'LTC' WHEN 2 THEN 'ETH' WHEN 3 THEN 'DOGE' ELSE 'BCH' END,
  i+1,i/5+1,printf('permit-settled-%05d',i),'applied',i+1,printf('%064d',11),i/5+1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000)
INSERT INTO bw_native_valuation_snapshots SELECT i,i,i,randomblob(8192),printf('%064d',12) FROM n;
INSERT INTO bw_native_automation_cycles VALUES('cycle-active','?P','?S',1001,0,1001,1001,
  randomblob(4096),NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<4999)
INSERT INTO bw_native_automation_results SELECT printf('open-%05d',i),'cycle-active',
  CAST(i/5+1 AS TEXT),CASE i%5 WHEN 0 THEN 'BTC' WHEN 1 THEN 'LTC' WHEN 2 THEN 'ETH' WHEN 3 THEN 'DOGE' ELSE 'BCH' END,
  1001,1001,printf('permit-open-%05d',i),NULL,NULL,NULL,NULL FROM n;
UPDATE bw_native_automation_head SET revision=2002,enabled=1,policy_digest='?P',active_cycle_id='cycle-active';
)";
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"?P", policy.policy_digest},
                                    std::pair<std::string, std::string>{"?S", policy.scope_digest}}) {
    for (std::size_t at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at)) {
      sql.replace(at, mark.size(), value);
    }
  }
  return sql;
}

// The collection document of the active cycle gets its real digest, so the
// cycle read verifies it.
bool seal_active_collection(SqliteConnection& db) {
  std::string digest;
  {
    auto select = db.statement("SELECT collection FROM bw_native_automation_cycles WHERE cycle_id='cycle-active'");
    if (!select || !select->step_row()) return false;
    auto bytes = select->blob_column(0);
    if (!bytes) return false;
    digest = sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }
  auto update =
      db.statement("UPDATE bw_native_automation_cycles SET collection_sha256=?1 WHERE cycle_id='cycle-active'");
  return update && update->bind(1, digest) && update->run();
}

struct FilledStore {
  std::string dir = make_temp_dir();
  SqliteConnection db;
  bool ready = false;

  FilledStore() {
    auto opened = SqliteConnection::open(dir + "/customer.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!opened) return;
    db = std::move(*opened);
    const AutomationPolicy policy = largest_policy();
    if (policy.policy_digest.empty()) return;
    ready = exec(db, "PRAGMA locking_mode=EXCLUSIVE") && exec(db, "BEGIN IMMEDIATE") &&
            create_native_tables(db, std::nullopt).ok() &&
            automation_checks_test::store_policy_rows(db, policy, 1, 1).ok() && exec(db, fill_statements(policy)) &&
            seal_active_collection(db) && automation_checks_test::reanchor_all(db, 1001).ok() &&
            exec(db, "COMMIT") && verify_native_table_integrity(db, kGeneration).ok();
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

void BM_VerifyNativeTableIntegrity(benchmark::State& state) {
  auto& filled = store();
  if (!filled.ready) return state.SkipWithError("setup failed");
  for (auto _ : state) {
    if (!verify_native_table_integrity(filled.db, kGeneration)) return state.SkipWithError("verify failed");
  }
}
BENCHMARK(BM_VerifyNativeTableIntegrity)->Unit(benchmark::kMillisecond);

// The same plain scan as the anchor benchmark's: every column of every row
// of the ten anchored relations.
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
