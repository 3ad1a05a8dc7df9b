// The price journal's write costs on a real customer store in one folder of
// the disk: one phase write and a whole Apply road (the phases of one
// listing execution and the service requests stored between them), each
// with N complete executions already in the journal, beside the fsync floor
// of the same folder measured in the same run. Every write goes the way a
// profile write goes: the verified load, the write frame, the table write
// and the whole store verified again before COMMIT.
//
// Counters: ms per write and per road, the fsync floor, the time of one
// verified load of the store (the unit most of a write is made of), and the
// stored bytes of one complete listing execution (its nine-phase row cells
// and journal rows), from which the executions that fit under the 64 MiB
// phase-cell limit follow.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/fsync_floor.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "testing/sealed_history/terminal_journal_fixture.h"
#include "core/util/clock.h"
#include "profile/price_journal/archive/sealed_byte_packing.h"
#include "profile/tests/crash/journal_road.h"
#include "profile/tests/price_journal/head/journal_head_fixture.h"

namespace {

using namespace bw;
using namespace bw::crash_test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Folders under BW_BENCH_DIR (else the working directory), so that the
// figures are those of a real disk, not of a memory file system.
std::string new_folder(const char* tag) {
  const char* base = std::getenv("BW_BENCH_DIR");
  std::string pattern = std::string(base != nullptr ? base : ".") + "/bw-journal-bench-" + tag + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return fs::canonical(pattern).string();
}

struct FolderSet {
  std::vector<std::string> folders;
  ~FolderSet() {
    std::error_code ignored;
    for (const auto& f : folders) fs::remove_all(f, ignored);
  }
};
FolderSet& folders() {
  static FolderSet set;
  return set;
}

using bench_fixture::fsync_floor_us;

using bench_fixture::ExecutionSize;

struct Prefilled {
  std::string folder;
  std::uint64_t executions = 0;
  ExecutionSize size;  // of the first execution; every one costs the same
  double load_ms = 0;  // one verified load of the whole store
  std::string error;
};

// `n` complete executions written straight into the tables in one
// transaction, each phase's envelope, entry and head signed as the road
// signs them, then the last head and generation stored in the profile row.
// The store is then loaded and verified once, as every write will.
Prefilled prefill(std::uint64_t n) {
  Prefilled p;
  p.size = bench_fixture::complete_execution_size();
  if (n * p.size.cell_bytes > kMaxPriceTableBytes) {
    p.error = std::to_string(n) + " complete executions need " + std::to_string(n * p.size.cell_bytes) +
              " bytes of phase cells, over the 64 MiB limit; at most " +
              std::to_string(kMaxPriceTableBytes / p.size.cell_bytes) + " fit";
    return p;
  }
  p.folder = new_folder(("n" + std::to_string(n)).c_str());
  folders().folders.push_back(p.folder);
  prepare_store(p.folder);
  auto store = open_customer_database(p.folder);
  if (!store.ok()) return p.error = "prefill: open", p;
  auto position = read_journal_position(*store);
  if (!position) return p.error = "prefill: load", p;
  JournalHead head = position->head;
  SqliteConnection& db = store->connection();
  sqlite3* h = db.handle();
  sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  std::uint64_t generation = position->generation;
  p.error = bench_fixture::append_terminal_executions(db, n, "execution-bench", head, generation);
  if (p.error.empty() &&
      !rewrite_journal_position(*store, position->generation, JournalPosition{generation, head})) {
    p.error = "row";
  }
  sqlite3_exec(h, p.error.empty() ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  if (!p.error.empty()) return p;
  p.executions = n;
  const auto start = Clock::now();
  auto verified = verify_store(*store);
  p.load_ms = ms_since(start);
  if (!verified || verified->size() != n) p.error = verified ? "count" : profile_error_name(verified.error().kind);
  return p;
}

const Prefilled& prefilled(std::uint64_t n) {
  static std::map<std::uint64_t, Prefilled> stores;
  auto found = stores.find(n);
  if (found == stores.end()) found = stores.emplace(n, prefill(n)).first;
  return found->second;
}

// A working copy of the prefilled store, so that each round starts alike.
std::string working_copy(const Prefilled& p) {
  const std::string folder = new_folder("work");
  fs::copy_file(p.folder + "/customer.sqlite3", folder + "/customer.sqlite3");
  return folder;
}

// The road of one Apply on the prefilled store: the time of the whole road
// and of each phase write.
void BM_ApplyRoad(benchmark::State& state) {
  const Prefilled& p = prefilled(static_cast<std::uint64_t>(state.range(0)));
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  const std::vector<RoadStep> road = listing_road();
  double phase_ms = 0;
  double phase_max = 0;
  double phases = 0;
  double fsync_us = 0;
  for (auto _ : state) {
    const std::string folder = working_copy(p);
    fsync_us = fsync_floor_us(folder);
    auto store = open_customer_database(folder);
    if (!store.ok()) {
      state.SkipWithError("open");
      break;
    }
    std::vector<OpenPriceExecution> executions;
    const auto start = Clock::now();
    bool failed = false;
    for (const RoadStep& step : road) {
      const auto step_start = Clock::now();
      auto done = step.run(*store, find_execution(executions, kExecutionId));
      const double ms = ms_since(step_start);
      if (!done.ok()) {
        state.SkipWithError((std::string(step.name) + ": " + std::string(profile_error_name(done.error().kind))).c_str());
        failed = true;
        break;
      }
      executions = done->executions;
      if (step.state) {
        phase_ms += ms;
        phase_max = std::max(phase_max, ms);
        ++phases;
      }
    }
    state.SetIterationTime(ms_since(start) / 1000.0);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (failed) break;
  }
  state.counters["phase_write_ms"] = phases > 0 ? phase_ms / phases : 0;
  state.counters["phase_write_max_ms"] = phase_max;
  state.counters["verified_load_ms"] = p.load_ms;
  state.counters["fsync_floor_us"] = fsync_us;
  state.counters["execution_cell_bytes"] = static_cast<double>(p.size.cell_bytes);
  state.counters["execution_journal_bytes"] = static_cast<double>(p.size.journal_bytes);
  state.counters["executions_fitting_64MiB"] =
      static_cast<double>(kMaxPriceTableBytes / p.size.cell_bytes);
}

// The fsync floor alone, in a folder of the same disk.
void BM_FsyncFloor(benchmark::State& state) {
  const std::string folder = new_folder("fsync");
  folders().folders.push_back(folder);
  for (auto _ : state) {
    const double us = fsync_floor_us(folder, 1);
    state.SetIterationTime(us / 1e6);
  }
}

BENCHMARK(BM_FsyncFloor)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);
// One road per size: at N = 1,000 a single road takes minutes. The largest
// is the largest store the 64 MiB of phase cells keep live (4,096 complete
// executions would need about 166 MiB: that size stopped with an error).
BENCHMARK(BM_ApplyRoad)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(static_cast<std::int64_t>(bench_fixture::kLargestLiveSettled))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
