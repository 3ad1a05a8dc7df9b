// A permitted backup of a 256 MiB profile with three auxiliary stores (64 MiB
// of rows each, about 137 MiB on disk with their key index) and 10,000
// inventory entries, beside `cp` of the same files in the same run, flushed
// as the backup flushes: each copy and its folders, never the whole system.
// Both read warm sources; the fixture is on disk before either is timed, so
// neither pays for writing it. The fixture lives under a temporary folder and
// is removed at the end.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/credentials/credential_document.h"
#include "platform/identity/installation_identity.h"
#include "platform/protect/user_protection.h"
#include "profile/backup/permitted_backup.h"
#include "profile/nonce_store/nonce_schema.h"
#include "profile/store/schema/customer_schema.h"
#include "testing/fake_random.h"

namespace bw {
namespace {

namespace fs = std::filesystem;

// Stops the whole program on an SQL error, after printing the statement and SQLite's message, so
// that no benchmark runs on a half-built fixture.
void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), message != nullptr ? message : "");
    std::abort();
  }
}

// A database of about `mib` MiB: the schema statements, then blob rows.
void make_database(const std::string& path, std::initializer_list<std::string> schema, const std::string& fill,
                   long long mib) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // The page size has to be set before anything is written, because it is fixed once the database
  // has content.
  exec(db, "PRAGMA page_size=4096");
  // No rollback journal and no flushes make the fill quick. A crash could ruin the file, but the
  // fixture is built anew in each run.
  exec(db, "PRAGMA journal_mode=OFF");
  exec(db, "PRAGMA synchronous=OFF");
  exec(db, "BEGIN");
  for (const auto& sql : schema) exec(db, sql);
  // There are 256 rows per MiB, one for each 4 KiB page: 64 MiB gives 16,384 rows. The LIMIT is
  // what ends the recursion. The fill text is the INSERT that follows the WITH clause and must
  // read its numbers from c.
  exec(db, "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c LIMIT " + std::to_string(mib * 256) +
               ") " + fill);
  exec(db, "COMMIT");
  exec(db, "PRAGMA journal_mode=DELETE");
  sqlite3_close(db);
}

// Takes the length from the view, so binary content with zero bytes is written whole.
void write_file(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Builds the whole profile under one temporary root, in dependent order: the root folder first,
// then the protection that keeps its keys there, the folders, the databases and the protected
// documents. The bulk files come last, because their number depends on what is already there.
struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/bw-backup-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    profile = root + "/profile";
    // Held in an optional because its folder is known only once the root has been made. The random
    // source is declared before it, so it is constructed earlier and destroyed later.
    protection.emplace(root + "/keys", random);
    fs::create_directories(profile + "/bulk");
    fs::create_directories(root + "/authority");
    std::vector<std::string> schema{earlier_schema_statements().begin(), earlier_schema_statements().end()};
    {
      sqlite3* db = nullptr;
      sqlite3_open((profile + "/customer.sqlite3").c_str(), &db);
      // With 4096-byte pages a row with a 3900-byte blob fills most of a page, so a second one
      // does not fit beside it.
      exec(db, "PRAGMA page_size=4096");
      exec(db, "PRAGMA journal_mode=OFF");
      exec(db, "PRAGMA synchronous=OFF");
      exec(db, "BEGIN");
      for (const auto& sql : schema) exec(db, sql);
      // 255 MiB of 3900-byte rows, one page each, under the 256 MiB bound.
      exec(db, "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c LIMIT 64000) "
               "INSERT INTO meta SELECT 'b'||i, zeroblob(3900) FROM c");
      exec(db, "COMMIT");
      exec(db, "PRAGMA journal_mode=DELETE");
      sqlite3_close(db);
    }
    // hex() doubles the 1900 zero bytes to 3800 characters. The padding is the same in every row,
    // so the number after 'k' is what keeps the primary keys distinct.
    make_database(profile + "/provider-budget.sqlite3",
                  {"CREATE TABLE clocks(k TEXT PRIMARY KEY,last INTEGER NOT NULL,nonce INTEGER NOT NULL,blocked "
                   "INTEGER NOT NULL)",
                   "CREATE TABLE attempts(k TEXT NOT NULL,at INTEGER NOT NULL)",
                   "CREATE INDEX attempts_key_time ON attempts(k,at)"},
                  "INSERT INTO clocks SELECT 'k'||i||hex(zeroblob(1900)), i, i, 0 FROM c", 64);
    // This store lies outside the profile folder, which is why the backup request names its path
    // separately.
    make_database(root + "/authority/provider-nonce.sqlite3", {std::string(kNoncesTableSql)},
                  "INSERT INTO nonces SELECT 'k'||i||hex(zeroblob(1900)), i, 1.0 FROM c", 64);
    // All of this store's bulk goes into the clock table. The tables added below stay empty.
    make_database(profile + "/alerts.sqlite3",
                  {"CREATE TABLE brackenway_alert_clock(scope TEXT PRIMARY KEY,last_clock INTEGER NOT NULL)"},
                  "INSERT INTO brackenway_alert_clock SELECT 's'||i||hex(zeroblob(1900)), i FROM c", 64);
    // The alert store's full schema, so that it verifies.
    {
      // Opened a second time because make_database closed its own connection. These statements run
      // outside a transaction, so each commits by itself.
      sqlite3* db = nullptr;
      sqlite3_open((profile + "/alerts.sqlite3").c_str(), &db);
      for (const char* sql :
           {"CREATE TABLE brackenway_alert_destinations(id TEXT PRIMARY KEY,scope TEXT NOT NULL,channel TEXT NOT NULL,generation INTEGER NOT NULL,consent INTEGER NOT NULL,confirmed INTEGER NOT NULL,canary INTEGER NOT NULL,mask TEXT NOT NULL,cipher TEXT NOT NULL,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL)",
            "CREATE INDEX brackenway_alert_dest_scope ON brackenway_alert_destinations(scope,channel)",
            "CREATE TABLE brackenway_alert_rules(scope TEXT NOT NULL,code TEXT NOT NULL,channel TEXT NOT NULL,revision INTEGER NOT NULL,enabled INTEGER NOT NULL,cooldown INTEGER NOT NULL,quiet_json TEXT NOT NULL,PRIMARY KEY(scope,code,channel))",
            "CREATE TABLE brackenway_alert_events(scope TEXT NOT NULL,event_id TEXT NOT NULL,code TEXT NOT NULL,rig_id TEXT NOT NULL,occurred_at INTEGER NOT NULL,body_json TEXT NOT NULL,PRIMARY KEY(scope,event_id))",
            "CREATE TRIGGER brackenway_alert_events_immutable BEFORE UPDATE ON brackenway_alert_events BEGIN SELECT RAISE(ABORT,'immutable alert event');END",
            "CREATE TABLE brackenway_alert_deliveries(id TEXT PRIMARY KEY,scope TEXT NOT NULL,event_id TEXT NOT NULL,destination_id TEXT NOT NULL,destination_generation INTEGER NOT NULL,rule_revision INTEGER NOT NULL,is_test INTEGER NOT NULL,state TEXT NOT NULL,attempts INTEGER NOT NULL,due_at INTEGER NOT NULL,expires_at INTEGER NOT NULL,lease_until INTEGER NOT NULL,lease_token TEXT NOT NULL,last_code TEXT NOT NULL,created_at INTEGER NOT NULL,UNIQUE(scope,event_id,destination_id,destination_generation,rule_revision))",
            "CREATE INDEX brackenway_alert_due ON brackenway_alert_deliveries(state,due_at)",
            "CREATE TABLE brackenway_alert_attempts(id TEXT PRIMARY KEY,delivery_id TEXT NOT NULL,attempt INTEGER NOT NULL,outcome TEXT NOT NULL,provider_status INTEGER NOT NULL,retry_after INTEGER NOT NULL,created_at INTEGER NOT NULL)",
            "CREATE TABLE brackenway_alert_incidents(scope TEXT NOT NULL,subject TEXT NOT NULL,code TEXT NOT NULL,state_json TEXT NOT NULL,sequence INTEGER NOT NULL,updated_at INTEGER NOT NULL,PRIMARY KEY(scope,subject,code))",
            "CREATE TABLE brackenway_alert_rental_baseline(scope TEXT PRIMARY KEY,ready INTEGER NOT NULL,updated_at INTEGER NOT NULL)",
            "CREATE TABLE brackenway_alert_rentals(scope TEXT NOT NULL,rental_id TEXT NOT NULL,rig_id TEXT NOT NULL,state TEXT NOT NULL,updated_at INTEGER NOT NULL,PRIMARY KEY(scope,rental_id))",
            "CREATE TABLE brackenway_alert_counters(scope TEXT NOT NULL,device TEXT NOT NULL,rig_id TEXT NOT NULL,accepted TEXT NOT NULL,rejected TEXT NOT NULL,observed_at INTEGER NOT NULL,PRIMARY KEY(scope,device))",
            "CREATE TABLE brackenway_alert_local_preferences(id INTEGER PRIMARY KEY CHECK(id=1),managed INTEGER NOT NULL)"}) {
        exec(db, sql);
      }
      sqlite3_close(db);
    }
    // The identity and the credentials are both sealed with the fixture's protection object, the
    // same one that the timed backup is given.
    auto identity = create_identity_document(*protection, random);
    write_file(profile + "/brackenway-identity.dpapi",
               std::string_view(reinterpret_cast<const char*>(identity->data()), identity->size()));
    auto pair = normalize_credential_pair("KEYabcdefgh01234", "SECRETabcdefgh01234");
    auto credentials = protect_credentials(*protection, *pair);
    write_file(profile + "/credentials.dpapi",
               std::string_view(reinterpret_cast<const char*>(credentials->data()), credentials->size()));
    // 10,000 entries in all: the files above, the bulk folder and its files.
    const auto present = std::distance(fs::directory_iterator(profile), fs::directory_iterator{});
    for (long i = 0; i < 10000 - present - 1; ++i) write_file(profile + "/bulk/f" + std::to_string(i), "x");
    // Outside every timer: the fixture's own writes reach the disk here, not
    // inside the first backup's flushes or the first cp's sync.
    ::sync();
  }
  // By the time this runs at exit, main has already removed the folder; remove_all on a path that
  // does not exist does nothing.
  ~Fixture() { fs::remove_all(root); }

  std::string root;
  std::string profile;
  testing::ScriptedRandom random;
  std::optional<UserProtection> protection;
};

// CPU seconds of this thread, and of the waited-for children (cp, sync):
// beside the wall-clock times they tell work from waiting on a busy machine.
double thread_cpu_seconds() {
  // This clock covers the calling thread alone. CPU time spent in other threads would not appear
  // in it.
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A child counts only once it has been waited for. std::system waits for its shell, which waits
// for cp and sync, so their time is included when it returns. User and system time are added
// together.
double children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  // Seconds and microseconds become one number: 1 s and 250,000 us give 1.25.
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Built on the first call, which the benchmark makes before its loop, so the large build is not
// timed.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Each round makes one backup and then one cp, and times the two itself with the steady clock. The
// time the library reports covers both, so read the counters for the separate figures.
void BM_PermittedBackupBesideCp(benchmark::State& state) {
  Fixture& f = fixture();
  // Numbers the rounds' folders, and after the loop serves as the divisor for the averages.
  int run = 0;
  double backup_seconds = 0;
  double cp_seconds = 0;
  double backup_cpu = 0;
  double cp_cpu = 0;
  double worst_store_ms = 0;
  for (auto _ : state) {
    const std::string backup_root = f.root + "/backup-" + std::to_string(run);
    // The increment belongs to this second use, so both folders of a round share a number:
    // backup-0 with cp-0, then backup-1 with cp-1.
    const std::string cp_root = f.root + "/cp-" + std::to_string(run++);
    PermittedBackupRequest request;
    request.profile_folder = f.profile;
    request.nonce_store_path = f.root + "/authority/provider-nonce.sqlite3";
    request.backup_root = backup_root;
    request.attempt_id = "bench";
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    {
      // The result lives only in this block. Reading its entries and destroying it both happen
      // before the middle time is taken, so they count towards the backup.
      auto backup = write_plain_permitted_backup(request, *f.protection, {});
      if (!backup) {
        state.SkipWithError(("backup failed: kind " + std::to_string(int(backup.error().kind)) + " detail " +
                             std::to_string(int(backup.error().detail)))
                                .c_str());
        return;
      }
      for (const auto& entry : backup->auxiliary.entries) {
        // Coverage can hold other kinds as well; entries without a store snapshot have no interval
        // to measure and are passed over.
        if (const auto* copy = std::get_if<StoreSnapshotCoverage>(&entry.coverage)) {
          // Keeps the longest snapshot interval over all stores and all rounds, not an average.
          worst_store_ms = std::max(worst_store_ms,
                                    static_cast<double>(copy->interval.end_unix_ms - copy->interval.start_unix_ms));
        }
      }
    }
    // One reading ends the backup and starts the cp, so creating cp's folders counts as cp's time.
    const auto middle = std::chrono::steady_clock::now();
    backup_cpu += thread_cpu_seconds() - cpu_start;
    const double children_start = children_cpu_seconds();
    // Also creates cp_root itself, which the first cp needs as its target.
    fs::create_directories(cp_root + "/databases");
    // sync with names flushes those files and folders only: the same bytes
    // the backup flushes, not what other programs left unwritten.
    const std::string copies = cp_root + "/customer.sqlite3 " + cp_root + "/databases/provider-budget.sqlite3 " +
                               cp_root + "/databases/alerts.sqlite3 " + cp_root + "/databases/provider-nonce.sqlite3 " +
                               cp_root + "/databases " + cp_root + " " + f.root;
    // The paths go into the shell unquoted. That works because they consist of fixed names, digits
    // and mkdtemp's suffix, with no spaces. The && joins make the command fail if either cp or the
    // sync fails.
    const std::string command = "cp " + f.profile + "/customer.sqlite3 " + cp_root + "/ && cp " + f.profile +
                                "/provider-budget.sqlite3 " + f.profile + "/alerts.sqlite3 " + f.root +
                                "/authority/provider-nonce.sqlite3 " + cp_root + "/databases/ && sync " + copies;
    // Blocks until the shell has finished, so the end time below includes the flush as well as the
    // copying. Starting the shell and its programs is part of cp's figure.
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("cp failed");
      return;
    }
    const auto end = std::chrono::steady_clock::now();
    cp_cpu += children_cpu_seconds() - children_start;
    backup_seconds += std::chrono::duration<double>(middle - start).count();
    cp_seconds += std::chrono::duration<double>(end - middle).count();
    // Both durations are already added up. The pause keeps the deletion out of the library's own
    // time, and deleting here means that only one round's copies take up disk space.
    state.PauseTiming();
    fs::remove_all(backup_root);
    fs::remove_all(cp_root);
    state.ResumeTiming();
  }
  state.counters["backup_s"] = backup_seconds / run;
  state.counters["cp_s"] = cp_seconds / run;
  // Uses the sums, since the number of rounds cancels out. With two rounds, 6 s of backup and 4 s
  // of cp give averages of 3 and 2 and a ratio of 1.5. Above 1 the backup was the slower.
  state.counters["ratio"] = backup_seconds / cp_seconds;
  state.counters["backup_cpu_s"] = backup_cpu / run;
  state.counters["cp_cpu_s"] = cp_cpu / run;
  state.counters["worst_store_ms"] = worst_store_ms;
  // A constant printed beside worst_store_ms for the reader to compare; nothing here fails when it
  // is exceeded.
  state.counters["store_budget_ms"] = 30000;
}
// The fixed count stops the library from choosing its own number of rounds, each of which copies
// every database twice.
BENCHMARK(BM_PermittedBackupBesideCp)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace bw

int main(int argc, char** argv) {
  // Takes the library's own options out of the argument list before the benchmarks run.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Removes the fixture once the benchmarks are done, including any copies that a round left
  // behind when it stopped early, since they lie under the same root.
  bw::fs::remove_all(bw::fixture().root);
  return 0;
}
