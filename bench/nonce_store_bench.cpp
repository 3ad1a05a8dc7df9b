// One keyed reservation with its owner-read claim through the nonce store,
// beside the bare SQLite transactions of the same writes on a store with the
// same pragmas (synchronous=EXTRA, rollback journal, trusted_schema=0). The
// store commits the reservation and the claim separately (the nonces must be
// committed before they are handed out), so the bare form makes the same two
// commits. Both run on the disk that holds $TMPDIR (else /tmp).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "profile/nonce_store/nonce_schema.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/send_claim.h"
#include "testing/fake_clock.h"

namespace bw {
namespace {

// Returns the new folder's path with symbolic links resolved, or an empty string when a step
// fails. An unset and an empty TMPDIR both fall back to /tmp.
std::string make_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/bw-nonce-bench-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs the string's writable buffer,
  // and pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  char resolved[4096];
  if (::realpath(pattern.c_str(), resolved) == nullptr) return {};
  return resolved;
}

// Owns the folder for one benchmark. Declare it before whatever keeps files open inside it: locals
// are destroyed in reverse order, so the folder then goes last.
struct TempTree {
  std::string path = make_temp_dir();
  ~TempTree() {
    // The overload taking an error code reports failure there instead of throwing, which matters
    // in a destructor. The empty path of a failed creation is skipped.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

void BM_KeyedReservationWithClaim(benchmark::State& state) {
  TempTree dir;
  const std::string authority = dir.path + "/authority";
  ::mkdir(authority.c_str(), 0700);
  // Time moves only when the loop advances it, so a reservation's deadline can pass without a real
  // wait. It is declared before the store, which is given its address, and so outlives it.
  testing::FakeClock clock;
  NonceStoreServices services{&clock, nullptr, dir.path + "/locks"};
  auto opened = open_nonce_store_for_key(authority + "/provider-nonce.sqlite3", "bench-api-key", services);
  if (!opened) {
    state.SkipWithError("open failed");
    return;
  }
  NonceStore store = std::move(opened).value();
  for (auto _ : state) {
    clock.advance_seconds(40);  // past the active deadline of the previous reservation
    auto reservation = reserve_keyed_send(store, kOwnerReadWeight);
    if (!reservation) {
      state.SkipWithError("reservation failed");
      return;
    }
    // The claim takes the reservation by move, so it cannot be used again after this call.
    auto locks = claim_owner_read(store, std::move(reservation).value());
    if (!locks) {
      state.SkipWithError("claim failed");
      return;
    }
    benchmark::DoNotOptimize(locks->key_guard.held());
  }
}
// Wall-clock time decides the figures, because a commit spends much of its time waiting for the
// disk, which CPU time would leave out.
BENCHMARK(BM_KeyedReservationWithClaim)->Unit(benchmark::kMillisecond)->UseRealTime();

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Pads to 64 digits, and the 65th byte of the buffer holds the terminator. A negative n prints as
// its 64-bit two's complement: -2 gives 48 zeros, then fffffffffffffffe.
std::string hex64(long long n) {
  char buffer[65];
  std::snprintf(buffer, sizeof buffer, "%064llx", n);
  return buffer;
}

// Prepared once and bound, as the store does; the values are texts and numbers in order.
class Bare {
 public:
  explicit Bare(sqlite3* db) : db_(db) {}
  // Finalizes the statements but leaves the connection open, since it is only borrowed. The
  // benchmark ends this object's block before it closes the database.
  ~Bare() {
    for (auto* st : statements_) sqlite3_finalize(st);
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) return nullptr;
    statements_.push_back(st);
    return st;
  }
  // For statements that return no rows: one step must end in SQLITE_DONE. An UPDATE or DELETE that
  // matches nothing also counts as success.
  static bool run(sqlite3_stmt* st) {
    const bool ok = st != nullptr && sqlite3_step(st) == SQLITE_DONE;
    // A statement that has been stepped must be reset before it can be bound again. Clearing the
    // bindings as well means a forgotten bind would write NULL, not the previous round's value.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return ok;
  }

 private:
  sqlite3* db_;
  std::vector<sqlite3_stmt*> statements_;
};

// Parameter numbers start at 1. SQLITE_TRANSIENT makes SQLite copy the text at once, so the
// caller's string need not live until the statement runs.
void bind_text(sqlite3_stmt* st, int i, const std::string& text) {
  sqlite3_bind_text(st, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void BM_BareSqliteSameWrites(benchmark::State& state) {
  TempTree dir;
  const std::string path = dir.path + "/provider-nonce.sqlite3";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    state.SkipWithError("open failed");
    return;
  }
  sqlite3_busy_timeout(db, 5000);
  const std::string k(64, 'f');
  bool ok = exec(db, "PRAGMA trusted_schema=0") && exec(db, "PRAGMA synchronous=EXTRA") &&
            exec(db, "PRAGMA journal_mode=DELETE") && exec(db, std::string(kNoncesTableSql).c_str());
  for (const auto& object : kNonceSchemaObjects) ok = ok && exec(db, std::string(object.sql).c_str());
  // The loop only updates these two rows, so they must exist first; an UPDATE without its row
  // would change nothing and still report success.
  ok = ok && exec(db, "INSERT INTO bw_provider_egress VALUES(1,1800000000,0)") &&
       exec(db, "INSERT INTO bw_provider_dispatch VALUES('ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff',1,'',0,0,0)");
  if (!ok) {
    state.SkipWithError("schema failed");
    sqlite3_close_v2(db);
    return;
  }
  {
    Bare bare(db);
    // IMMEDIATE takes the write lock at the start of the transaction rather than at its first
    // write.
    sqlite3_stmt* begin = bare.prepare("BEGIN IMMEDIATE");
    sqlite3_stmt* commit = bare.prepare("COMMIT");
    sqlite3_stmt* delete_attempt = bare.prepare("DELETE FROM bw_provider_attempts WHERE k=?1 AND id=?2");
    sqlite3_stmt* delete_egress = bare.prepare("DELETE FROM bw_provider_egress_attempts WHERE id=?1");
    sqlite3_stmt* egress_clock = bare.prepare("UPDATE bw_provider_egress SET last=?1,clock_rebases=0 WHERE id=1");
    // The first round inserts the row for k, and each later round updates that same row.
    sqlite3_stmt* nonces = bare.prepare(
        "INSERT INTO nonces(k,nonce,last) VALUES(?1,?2,?3) ON CONFLICT(k) DO UPDATE SET "
        "nonce=excluded.nonce,last=excluded.last");
    sqlite3_stmt* attempt = bare.prepare("INSERT INTO bw_provider_attempts VALUES(?1,?2,6,0,'','')");
    sqlite3_stmt* egress = bare.prepare("INSERT INTO bw_provider_egress_attempts VALUES(?1,?2,6,?3)");
    sqlite3_stmt* dispatch = bare.prepare(
        "UPDATE bw_provider_dispatch SET revision=revision+1,active_id=?2 WHERE k=?1");
    // ?1 serves twice, as the intent and as the key. The claimed=0 condition lets an attempt be
    // claimed once only.
    sqlite3_stmt* claim = bare.prepare(
        "UPDATE bw_provider_attempts SET claimed=1,request_id=?2,intent=?1 WHERE k=?1 AND id=?2 AND claimed=0");
    sqlite3_stmt* revision = bare.prepare("UPDATE bw_provider_dispatch SET revision=revision+1 WHERE k=?1");
    long long n = 0;
    for (auto _ : state) {
      ++n;
      const std::string id = hex64(n);
      // For n = 1, 2 and 3 the ids come from -2, -1 and 0, which were never inserted, so nothing
      // is deleted. From n = 4, which removes attempt 1, each commit leaves three attempts, and
      // the tables stop growing.
      const std::string old = hex64(n - 3);  // the attempt whose window has ended
      // Each round is 40 seconds later, the same step as the fake clock takes in the store's
      // benchmark: n = 1 gives 1800000040.
      const double at = 1800000000.0 + 40.0 * static_cast<double>(n);
      bind_text(delete_attempt, 1, k);
      bind_text(delete_attempt, 2, old);
      bind_text(delete_egress, 1, old);
      sqlite3_bind_double(egress_clock, 1, at);
      bind_text(nonces, 1, k);
      // Rises by 6 a round (6, 12, 18), the same number that both attempt rows carry.
      sqlite3_bind_int64(nonces, 2, 6 * n);
      sqlite3_bind_double(nonces, 3, at);
      bind_text(attempt, 1, k);
      bind_text(attempt, 2, id);
      bind_text(egress, 1, id);
      bind_text(egress, 2, k);
      sqlite3_bind_double(egress, 3, at);
      bind_text(dispatch, 1, k);
      bind_text(dispatch, 2, id);
      // The deletes and inserts commit together. A failing statement ends the chain with the
      // transaction still open; the loop is then left, and closing the connection rolls it back.
      ok = Bare::run(begin) && Bare::run(delete_attempt) && Bare::run(delete_egress) && Bare::run(egress_clock) &&
           Bare::run(nonces) && Bare::run(attempt) && Bare::run(egress) && Bare::run(dispatch) && Bare::run(commit);
      bind_text(claim, 1, k);
      bind_text(claim, 2, id);
      bind_text(revision, 1, k);
      ok = ok && Bare::run(begin) && Bare::run(claim) && Bare::run(revision) && Bare::run(commit);
      // Leaves the loop with break, not return, so that the statements are finalized and the
      // database is closed below.
      if (!ok) {
        state.SkipWithError("transaction failed");
        break;
      }
    }
  }
  sqlite3_close_v2(db);
}
BENCHMARK(BM_BareSqliteSameWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace bw
