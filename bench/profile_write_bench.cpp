// The verified write frame at size: on a store whose price journal already
// holds N terminal executions, the listing road of one more execution runs
// as the dispatch runs it, each write through the store's own operations
// (lock, BEGIN IMMEDIATE, the verified load, the body, the verification of
// the committed state, COMMIT). Reported per phase write: milliseconds,
// strict signature verifications and execution rows decoded (N + 1 per
// replay of the whole journal).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "testing/sealed_history/terminal_journal_fixture.h"
#include "core/protocol/ed25519_verify.h"
#include "core/util/clock.h"
#include "core/util/random.h"
#include "core/util/sha.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/profile_write_operations.h"
#include "profile/price_journal/archive/sealed_byte_packing.h"
#include "profile/price_journal/exchanges/pricing_table.h"
#include "profile/tests/open_profile/mutation/phase_write_road.h"
#include "profile/tests/price_journal/tables/verification_counters_test_peer.h"
#include "testing/strict_verification_memo_peer.h"
#include "testing/test_keys.h"

namespace {

using namespace bw;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The prepared write gets the SHA-256 of these bytes and the provider claim gets the bytes
// themselves, so both writes draw on this one constant.
const std::string kKeyBytes = "credential-key-of-rig-42";

// Both the code that makes a store and the code that copies it build the path through this
// function, so the two agree: 100 gives "n100".
std::string folder_name(std::uint64_t n) {
  std::string name = "n";
  name += std::to_string(n);
  return name;
}

// Holds what the runs of all sizes share: one root folder named by process id, one protection and
// the stores already made. The root is emptied on construction, so leftovers of an earlier process
// with the same id can't mix in.
struct Bench {
  Bench() {
    std::string name = "bw-write-bench-";
    name += std::to_string(::getpid());
    root = fs::temp_directory_path() / name;
    fs::remove_all(root);
    fs::create_directories(root);
    protection = std::make_unique<UserProtection>((root / "user-key").string(), system_random());
    admission.binding = derive_identity_binding(testing::installation_key().public_key());
    // The admission keeps a plain pointer, so `protection` has to stay in place for as long as
    // calls are made with this admission.
    admission.protection = protection.get();
  }
  ~Bench() { fs::remove_all(root); }

  // The store of `n` executions, made once.
  const bench_fixture::TerminalJournalStore& store(std::uint64_t n) {
    // A store whose making failed is kept as well, and its error comes back on every later call
    // for that size. The returned reference stays good when other sizes are added, because a
    // std::map doesn't move its elements.
    auto found = stores.find(n);
    if (found == stores.end()) {
      const fs::path folder = root / folder_name(n);
      fs::create_directories(folder);
      found = stores.emplace(n, bench_fixture::make_terminal_journal_store(folder.string(), n, *protection)).first;
    }
    return found->second;
  }

  fs::path root;
  std::unique_ptr<UserProtection> protection;
  ProfileAdmission admission;
  std::map<std::uint64_t, bench_fixture::TerminalJournalStore> stores;
};

// Built on the first call rather than at program start, and destroyed at normal exit, which
// removes the root folder.
Bench& bench() {
  static Bench b;
  return b;
}

struct Totals {
  double ms = 0;
  std::uint64_t verifications = 0;
  std::uint64_t decodes = 0;
  int writes = 0;
};

// Runs one write and adds its time and the growth of two counters to the totals. The counters are
// read before and after the write, so other work that raises them meanwhile would be charged to
// it. A failed write is counted too.
template <class Write>
bool phase_write(Totals& totals, Write write) {
  const auto verified_before = StrictVerificationMemoTestPeer::strict_verifications(process_strict_verification_memo());
  const auto decoded_before = price_execution_row_decodes();
  const auto start = Clock::now();
  const bool ok = write();
  totals.ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  totals.verifications += StrictVerificationMemoTestPeer::strict_verifications(process_strict_verification_memo()) - verified_before;
  totals.decodes += price_execution_row_decodes() - decoded_before;
  ++totals.writes;
  return ok;
}

void BM_ListingPhaseWrites(benchmark::State& state) {
  const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
  Bench& b = bench();
  // Made before the timed loop, so the cost of filling the store with `n` executions stays out of
  // the figures.
  const auto& made = b.store(n);
  if (!made.error.empty()) {
    state.SkipWithError(made.error.c_str());
    return;
  }
  const auto& road = profile_mutation_test::phase_write_road();
  const std::string key_hash = sha256_hex(kKeyBytes);
  const std::string id = road.execution.execution_id;
  Totals totals;
  for (auto _ : state) {
    // Each iteration writes to a fresh copy. The kept store therefore stays at `made.generation`
    // with its `n` executions, and the same execution can be journaled again.
    const fs::path work = b.root / "work";
    fs::remove_all(work);
    fs::create_directories(work);
    fs::copy_file(b.root / folder_name(n) / "customer.sqlite3", work / "customer.sqlite3");
    auto store = open_customer_database(work.string());
    if (!store) {
      state.SkipWithError("open");
      return;
    }
    std::uint8_t admitted = 0;
    std::uint64_t g = made.generation;
    // `g` stays fixed and each call names its own offset: with g = 5 the seven writes expect
    // generations 5 to 11, in that order.
    auto at = [&](std::uint64_t expected) { return ProfileWriteCall{*store, b.admission, expected, admitted}; };
    // The iteration time covers the encoding and all seven writes, while `totals` takes in only
    // the four that go through `phase_write`.
    const auto start = Clock::now();
    const std::string permit_text = encode_pending_pricing_record(road.permit).value();
    const std::string claim_text = encode_pending_pricing_record(road.claim).value();
    const std::uint64_t t = road.start;
    bool ok = insert_pricing_request(at(g), road.permit, permit_text).ok() &&
              store_pricing_completion(at(g + 1), road.permit, road.permit_ok).ok();
    std::uint64_t sequence = n * 8;  // eight journal rows per complete execution
    ok = ok && phase_write(totals, [&] {
           return journal_prepared_listing(at(g + 2), road.execution, key_hash, key_hash, t + 10, sequence).ok();
         });
    ok = ok && insert_pricing_request(at(g + 3), road.claim, claim_text).ok();
    // Filled by the claim start and handed to the provider claim. The `ok &&` chain stops at the
    // first failure, so the later write never runs with an unset digest.
    std::string digest;
    ok = ok && phase_write(totals, [&] {
           auto started = journal_claim_started(at(g + 4), road.claim, claim_text, id, t + 11, sequence + 1);
           if (started) digest = started->request_digest;
           return started.ok();
         });
    ok = ok && phase_write(totals, [&] {
           return journal_server_claim(at(g + 5), id, road.claim_ok, t + 12, sequence + 2).ok();
         });
    ok = ok && phase_write(totals, [&] {
           return journal_provider_claim(at(g + 6), ProviderClaimArguments{id, digest, road.claim_ok, t + 13,
                                                                           kKeyBytes, std::string(64, 'c'), 1,
                                                                           sequence + 3})
               .ok();
         });
    // Manual timing takes seconds, unlike the milliseconds kept in `totals`.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!ok) {
      state.SkipWithError("a write of the road failed");
      return;
    }
  }
  // Averages over the phase writes, so 20 ms over four writes reports 5. The fallback to 1 avoids
  // dividing by zero.
  const double writes = totals.writes > 0 ? totals.writes : 1;
  state.counters["phase_write_ms"] = totals.ms / writes;
  state.counters["verifications_per_phase_write"] = static_cast<double>(totals.verifications) / writes;
  state.counters["rows_decoded_per_phase_write"] = static_cast<double>(totals.decodes) / writes;
}

BENCHMARK(BM_ListingPhaseWrites)->Arg(0)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
