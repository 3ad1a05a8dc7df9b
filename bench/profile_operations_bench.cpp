// The whole Apply road of one listing execution through the profile handle's
// operations (the exchanges stored, every phase recorded, the listing send
// reserved in a real nonce store) on a store that already holds N terminal
// executions, beside the fsync floor of the same folder measured in the same
// run. One road per store: an execution id is journaled once.
//
// Counters: wall ms of the road; full profile loads through the handle's own
// load checks (the store's transaction bodies load with their own and are
// not counted there); execution rows decoded by the replays (each full
// replay decodes every row, except where one write shares its decodes); the
// customer commits of the road and the fsync floor of four fdatasyncs per
// commit (the exclusive-mode rollback journal's durable commit). Counted on
// the connection by statement: full row reads (every execution row read in
// replay order), fingerprint reads (every row read again for the replay
// fingerprint) and profile row reads (one per verified load, and one per
// row update). Where the profile counts its own verification work, its
// verified loads, full row reads and row decodes are reported too.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bench/statement_tally.h"
#include "profile/open_profile/load/profile_state.h"
#include "testing/sealed_history/terminal_journal_fixture.h"
#include "client/mrr/listing_write.h"
#include "core/json/strict_json.h"
#include "core/util/random.h"
#include "platform/credentials/credential_document.h"
#include "profile/nonce_store/nonce_identity.h"
#include "profile/nonce_store/send_claim.h"
#include "profile/open_profile/credentials/profile_secrets.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/open_profile/mutation/profile_row.h"
#include "profile/operations/pricing/price_execution_ops.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/operations/send_pacing/listing_update_send.h"
#include "profile/store/schema/profile_statements.h"
#include "profile/tests/price_journal/execution/execution_fixture.h"
#include "testing/fake_clock.h"
#include "testing/test_keys.h"

// The profile's own counters of its verification work, where it keeps them.
#if __has_include("profile/tests/price_journal/tables/verification_counters_test_peer.h")
#include "profile/nonce_store/nonce_store.h"
#include "profile/tests/price_journal/tables/verification_counters_test_peer.h"
#define BW_BENCH_VERIFICATION_COUNTERS 1
#endif

namespace {

using namespace bw;
using namespace bw::execution_test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kApiKey = "KEYabcdefgh01234";
const std::string kApiSecret = "SECRETabcdefgh01234";
constexpr int kRoadCommits = 14;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const ListingWorld& world() {
  static const ListingWorld w;
  return w;
}

VerifiedPricingReply stored_reply(const std::string& text) {
  return {text, parse_strict_json(text).value(), false};
}

// `count` rounds of one 4 KiB write and fdatasync in `folder`.
double fsync_floor_ms(const std::string& folder, int count) {
  const std::string path = folder + "/fsync-floor";
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  std::string page(4096, 'x');
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (::pwrite(fd, page.data(), page.size(), 0) != static_cast<ssize_t>(page.size()) || ::fdatasync(fd) != 0) {
      ::close(fd);
      return -1;
    }
  }
  const double ms = ms_since(start);
  ::close(fd);
  ::unlink(path.c_str());
  return ms;
}

// The journal head re-signed to name the real nonce store, in the row at
// the next generation: the fixture's stores name a registration of their own.
std::string register_nonce_store(const std::string& folder, std::uint64_t generation,
                                 const NonceStoreBinding& binding) {
  auto db = SqliteConnection::open(folder + "/customer.sqlite3", SQLITE_OPEN_READWRITE);
  if (!db) return "open";
  auto row = read_profile_document_row(*db);
  if (!row || !*row) return "row";
  auto document = parse_profile_document((*row)->document);
  if (!document || !document->provider_price_journal_head) return "document";
  JournalHead head = *document->provider_price_journal_head;
  head.registration = binding;
  if (!sign_price_journal_head(head, bw::testing::installation_key(), bw::testing::installation_verifier())) return "head";
  ProfileSnapshot next{generation + 1, *document, std::nullopt, {}};
  next.document.provider_price_journal_head = head;
  if (!db->execute("BEGIN IMMEDIATE")) return "begin";
  if (!update_profile_row(*db, next, generation)) {
    (void)db->execute("ROLLBACK");
    return "update";
  }
  if (!db->execute("COMMIT")) return "commit";
  return {};
}

// CPU time of the whole process (the replay's helper threads included).
double process_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct RoadFigures {
  double wall_ms = 0;
  double cpu_ms = 0;
  int loads = 0;
  std::uint64_t decodes = 0;
  std::string error;
};

RoadFigures run_road(ProfileHandle& handle, std::uint64_t g, int& loads, const NonceStoreServices& services) {
  RoadFigures f;
  const ListingWorld& w = world();
  const CredentialReader credentials = []() -> StorageResult<CredentialDocument> {
    auto pair = normalize_credential_pair(kApiKey, kApiSecret);
    if (!pair) return storage_error(pair.error());
    return std::move(*pair);
  };
  const std::uint64_t at = T0 + 10;
  const std::string key_hash = credential_key_hash(kApiKey);
  loads = 0;
  const std::uint64_t decodes = price_execution_row_decodes();
  const auto start = Clock::now();
  const double cpu_start = process_cpu_ms();
  auto step = [&](bool ok, const char* what) {
    if (!ok && f.error.empty()) f.error = what;
    return ok;
  };
  ListingWriteOutcome written;
  written.result = ListingWriteResult::Written;
  written.request_body_digest = w.road.execution.listing_authority.body_digest;
  written.response_digest = kHexC;
  written.rig_id = 42;
  const VerifiedPricingReply settled = stored_reply(w.settlement_text);
  bool ok = step(record_pricing_request(handle, g, w.road.permit).ok(), "permit") &&
            step(complete_pricing_request(handle, g + 1, w.road.permit, w.road.permit_ok).ok(), "permit reply") &&
            step(record_execution_prepared(handle, g + 2, w.road.execution, key_hash, credentials, at).ok(),
                 "prepared") &&
            step(record_pricing_request(handle, g + 3, w.road.claim).ok(), "claim") &&
            step(record_dispatch_claim_started(handle, g + 4, kExecutionId, w.road.claim, at).ok(), "claim start") &&
            step(complete_pricing_request(handle, g + 5, w.road.claim, w.road.claim_ok).ok(), "claim reply") &&
            step(record_server_claim(handle, g + 6, kExecutionId, w.road.receipt, at).ok(), "server claim");
  if (ok) {
    auto send = reserve_listing_update_send(handle, g + 7, {kExecutionId, w.road.receipt.request_digest},
                                            w.road.receipt, at + 1, credentials, services);
    ok = step(send.ok(), "listing send");
    if (send) send->reservation.release();
  }
  ok = ok && step(record_listing_write_outcome(handle, g + 8, kExecutionId, written, at + 2).ok(), "outcome") &&
       step(record_execution_readback(handle, g + 9, kExecutionId, kReadbackReference, at + 2).ok(), "readback") &&
       step(record_pricing_request(handle, g + 10, w.settle).ok(), "settle") &&
       step(complete_pricing_request(handle, g + 11, w.settle, settled).ok(), "settle reply") &&
       step(record_execution_settlement(handle, g + 12, kExecutionId, w.settle, settled, at + 3).ok(),
            "settlement") &&
       step(record_execution_terminal(handle, g + 13, kExecutionId, at + 4).ok(), "terminal");
  f.wall_ms = ms_since(start);
  f.cpu_ms = process_cpu_ms() - cpu_start;
  f.loads = loads;
  f.decodes = price_execution_row_decodes() - decodes;
  return f;
}

void BM_ApplyRoad(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const fs::path root = fs::temp_directory_path() / ("bw-operations-bench-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(n));
  fs::remove_all(root);
  fs::create_directories(root / "nonce");
  ::chmod((root / "nonce").c_str(), 0700);
  for (auto _ : state) {
    UserProtection protection((root / "user-key").string(), system_random());
    auto made = bench_fixture::make_terminal_journal_store(root.string(), n, protection);
    if (!made.error.empty()) {
      state.SkipWithError(("store: " + made.error).c_str());
      break;
    }
    bw::testing::FakeClock pacing_clock;
    const NonceStoreServices services{&pacing_clock, nullptr, (root / "locks").string()};
    const std::string nonce_path = (root / "nonce" / "provider-nonce.sqlite3").string();
    NonceStoreBinding binding;
    {
      auto store = open_nonce_store_for_key(nonce_path, kApiKey, services);
      if (!store) {
        state.SkipWithError("nonce store");
        break;
      }
      auto bound = make_nonce_store_binding(std::string(32, 'a'), store->file);
      if (!bound) {
        state.SkipWithError("nonce binding");
        break;
      }
      binding = *bound;
    }
    if (auto registered = register_nonce_store(root.string(), made.generation, binding); !registered.empty()) {
      state.SkipWithError(("registration: " + registered).c_str());
      break;
    }
    int loads = 0;
    ProfileLoadChecks checks = profile_load_checks();
    checks.native_tables = [&loads, inner = checks.native_tables](SqliteConnection& db, const ProfileSnapshot& s,
                                                                 const InstallationVerifier& v) {
      ++loads;
      return inner(db, s, v);
    };
    auto database = open_customer_database(root.string());
    if (!database) {
      state.SkipWithError("open");
      break;
    }
    ProfileAdmission admission{derive_identity_binding(bw::testing::installation_key().public_key()), &protection, {}};
    auto handle = ProfileHandle::open_store(std::move(*database), admission, {}, checks);
    if (!handle) {
      state.SkipWithError("handle");
      break;
    }
    bench_fixture::StatementTally tally(handle->store().connection(),
                                        {bench_fixture::kReplayRowsPrefix, bench_fixture::kReplayRowsInTableOrderPrefix,
                                         bench_fixture::kReplayRowsWithFactsPrefix,
                                         bench_fixture::kFingerprintRowsPrefix, bench_fixture::kProfileRowPrefix});
#ifdef BW_BENCH_VERIFICATION_COUNTERS
    const VerificationCounters counted = verification_counters();
#endif
    const RoadFigures f = run_road(*handle, made.generation + 1, loads, services);
    if (!f.error.empty()) {
      state.SkipWithError(("road: " + f.error).c_str());
      break;
    }
    state.SetIterationTime(f.wall_ms / 1000.0);
    state.counters["road_ms"] = f.wall_ms;
    state.counters["road_cpu_ms"] = f.cpu_ms;
    state.counters["handle_loads"] = f.loads;
    state.counters["row_decodes"] = static_cast<double>(f.decodes);
    state.counters["commits"] = kRoadCommits;
    state.counters["full_row_reads"] = static_cast<double>(tally.count(0, 2));
    state.counters["fingerprint_reads"] = static_cast<double>(tally.count(3));
    state.counters["profile_row_reads"] = static_cast<double>(tally.count(4));
#ifdef BW_BENCH_VERIFICATION_COUNTERS
    const VerificationCounters spent = verification_counters().since(counted);
    state.counters["verified_loads"] = static_cast<double>(spent.verified_loads);
    state.counters["counted_full_row_reads"] = static_cast<double>(spent.full_row_reads);
    state.counters["counted_row_decodes"] = static_cast<double>(spent.row_decodes);
#endif
    state.counters["fsync_floor_ms"] = fsync_floor_ms(root.string(), kRoadCommits * 4);
  }
  fs::remove_all(root);
}

// At 0, 100, 1,000 and the largest live store of settled executions.
BENCHMARK(BM_ApplyRoad)
    ->Arg(0)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(static_cast<std::int64_t>(bench_fixture::kLargestLiveSettled))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
