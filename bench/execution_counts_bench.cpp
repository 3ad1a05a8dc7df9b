// The execution tables' count check as fixed (every later cell's length
// through COALESCE(cell,X'')) beside the form that takes each bare
// column's length from the record header, on a store of settled
// executions of a real road's cell sizes.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "profile/price_journal/tables/price_tables_sql.h"
#include "profile/store/schema/customer_schema.h"

namespace {

// Joined as the count check's lines are, by a line feed and nine spaces.
constexpr std::string_view kBareColumnCounts =
    "SELECT count(*),COALESCE(sum(length(prepared)+ifnull(length(armed),0)\n"
    "         +ifnull(length(claim_started),0)+ifnull(length(server_claim),0)\n"
    "         +ifnull(length(provider_claim),0)+ifnull(length(write_outcome),0)\n"
    "         +ifnull(length(readback),0)+ifnull(length(settlement),0)\n"
    "         +ifnull(length(terminal),0)),0),\n"
    "         COALESCE(sum(typeof(execution_id)='text' AND typeof(key_hash)='text'\n"
    "         AND typeof(rig_id)='text' AND typeof(prepared)='blob'\n"
    "         AND typeof(created_generation)='integer'\n"
    "         AND created_generation BETWEEN 1 AND ?1),0)\n"
    "         FROM bw_provider_price_executions";

// A settled row's cells (about 42 KB in all), by phase.
constexpr int kCellBytes[9] = {9000, 2500, 4000, 6500, 4000, 2500, 2000, 9500, 2000};

// Owns a temporary SQLite file and its connection. The constructor throws nothing for a SQLite
// failure: it leaves ok() false, so callers check that before using db(). The process id and row
// count in the path keep parallel runs apart.
class Store {
 public:
  explicit Store(int rows) {
    path_ = (std::filesystem::temp_directory_path() / ("bw-counts-" + std::to_string(::getpid()) + "-" +
                                                        std::to_string(rows) + ".sqlite3"))
                .string();
    // A leftover file of the same name would already hold the table, and the CREATE below would
    // fail.
    std::filesystem::remove(path_);
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) return;
    const std::string create(bw::expected_table_sql(bw::price_sql::kExecutionsTable));
    // One transaction spans all the inserts; without it each row would be committed on its own.
    ok_ = exec(create.c_str()) && exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    // If an earlier step failed, this is skipped and insert stays null, which sqlite3_finalize
    // accepts.
    ok_ = ok_ && sqlite3_prepare_v2(db_,
                                    "INSERT INTO bw_provider_price_executions(execution_id,key_hash,rig_id,"
                                    "prepared,armed,claim_started,server_claim,provider_claim,write_outcome,"
                                    "readback,settlement,terminal,created_generation) VALUES(?1,'k','r',randomblob(?2),"
                                    "randomblob(?3),randomblob(?4),randomblob(?5),randomblob(?6),randomblob(?7),"
                                    "randomblob(?8),randomblob(?9),randomblob(?10),?11)",
                                    -1, &insert, nullptr) == SQLITE_OK;
    for (int i = 0; ok_ && i < rows; ++i) {
      const std::string id = "execution-" + std::to_string(i);
      ok_ = sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK;
      // Binds lengths, not bytes: randomblob makes the cells. Cell 0 (prepared, 9000 bytes) goes
      // to ?2 and cell 8 (terminal, 2000 bytes) to ?10.
      for (int c = 0; ok_ && c < 9; ++c) ok_ = sqlite3_bind_int(insert, c + 2, kCellBytes[c]) == SQLITE_OK;
      // Generations run from 1 to rows. The reset has to come before the next pass, as SQLite
      // refuses to bind to a statement that is still stepped.
      ok_ = ok_ && sqlite3_bind_int(insert, 11, i + 1) == SQLITE_OK && sqlite3_step(insert) == SQLITE_DONE &&
            sqlite3_reset(insert) == SQLITE_OK;
    }
    (void)sqlite3_finalize(insert);
    ok_ = ok_ && exec("COMMIT");
  }
  ~Store() {
    if (db_ != nullptr) (void)sqlite3_close(db_);
    std::filesystem::remove(path_);
  }
  bool ok() const { return ok_; }
  sqlite3* db() const { return db_; }

 private:
  bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  std::string path_;
  sqlite3* db_ = nullptr;
  bool ok_ = false;
};

// The store is filled and the statement prepared before the loop, so neither is timed. The
// statement is finalized before the store's destructor runs, because sqlite3_close refuses a
// connection with live statements.
void run_counts(benchmark::State& state, std::string_view sql) {
  Store store(static_cast<int>(state.range(0)));
  sqlite3_stmt* s = nullptr;
  if (!store.ok() || sqlite3_prepare_v2(store.db(), sql.data(), static_cast<int>(sql.size()), &s, nullptr) !=
                         SQLITE_OK) {
    state.SkipWithError("store");
    return;
  }
  // The bound limit is rows + 1, so for 400 rows the bare form's generation test accepts 1 to 401
  // and every stored row passes.
  for (auto _ : state) {
    (void)sqlite3_bind_int64(s, 1, state.range(0) + 1);
    // An aggregate without GROUP BY gives one row even on an empty table, so the count is compared
    // too.
    if (sqlite3_step(s) != SQLITE_ROW || sqlite3_column_int64(s, 0) != state.range(0)) {
      state.SkipWithError("count");
      // Leaves by break, not return, so the statement is still finalized.
      break;
    }
    // In the bare form this is the byte total: 400 rows of 42,000 bytes give 16,800,000.
    benchmark::DoNotOptimize(sqlite3_column_int64(s, 1));
    (void)sqlite3_reset(s);
  }
  (void)sqlite3_finalize(s);
}

void BM_ExecutionCountsAsFixed(benchmark::State& state) { run_counts(state, bw::price_sql::kExecutionCounts); }
void BM_ExecutionCountsBareColumns(benchmark::State& state) { run_counts(state, kBareColumnCounts); }

}  // namespace

// The largest size stores about 63 MB of cells (1500 rows of 42,000 bytes) in the temporary
// folder. Both forms take the same sizes, so their times compare pair by pair.
BENCHMARK(BM_ExecutionCountsAsFixed)->Arg(100)->Arg(400)->Arg(1500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExecutionCountsBareColumns)->Arg(100)->Arg(400)->Arg(1500)->Unit(benchmark::kMicrosecond);
