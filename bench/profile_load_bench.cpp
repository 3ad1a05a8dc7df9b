// Opening a profile and its first verified read: the open of customer.sqlite3
// under the exclusive lock, then the whole verified load with the custody
// blob's binding check, as the profile handle runs it. Cold: each sample in
// a fresh child process, so that no memo of signature checks or replays
// holds anything; warm: repeated in this process. Each sample reports the
// strict signature verifications that reached the real check.
//
// The store is a new native profile (earlier schema, profile row, the
// automation tables); it holds no price executions, since this build has no
// way yet to make many distinct signed listing executions outside the
// tests' single fixed road.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/protocol/ed25519_verify.h"
#include "core/util/hex.h"
#include "core/util/random.h"
#include "platform/identity/installation_identity.h"
#include "profile/automation/native_schema.h"
#include "profile/store/checked_profile_reads.h"
#include "profile/store/customer_schema.h"
#include "testing/test_keys.h"

namespace {

using namespace bw;

struct Sample {
  std::int64_t nanoseconds = 0;
  std::uint64_t verifications = 0;
  bool ok = false;
};

class BenchProfile {
 public:
  BenchProfile() {
    folder_ = std::filesystem::temp_directory_path() / ("bw-load-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    protection_ = std::make_unique<UserProtection>((folder_ / "user-key").string(), system_random());
    admission_.binding = derive_identity_binding(testing::installation_key().public_key());
    admission_.protection = protection_.get();
    make();
  }
  ~BenchProfile() { std::filesystem::remove_all(folder_); }

  Sample open_and_load() const {
    const auto before = process_strict_verification_memo().strict_verifications();
    const auto start = std::chrono::steady_clock::now();
    auto store = open_customer_database((folder_ / "profile").string());
    bool ok = store.ok();
    if (ok) ok = load_checked_state(*store, admission_).ok();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return {std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count(),
            process_strict_verification_memo().strict_verifications() - before, ok};
  }

 private:
  void make() {
    std::filesystem::create_directories(folder_ / "profile");
    const std::string path = (folder_ / "profile" / "customer.sqlite3").string();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    auto run = [db](std::string_view sql) { sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, nullptr); };
    for (std::string_view statement : earlier_schema_statements()) run(statement);
    for (const auto& object : expected_customer_schema()) {
      if (object.name == "bw_native_profile" && object.sql) run(*object.sql);
    }
    auto key = IdentitySigningKey::from_seed(from_hex(testing::kInstallationSeedHex).value()).value();
    const auto custody = encode_identity_document(*protection_, key, nullptr).value();
    const auto document = serialize_profile_document(new_profile_document(admission_.binding)).value();
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO bw_native_profile VALUES(1,2,0,?1,?2)", -1, &insert, nullptr);
    sqlite3_bind_text(insert, 1, document.data(), static_cast<int>(document.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, custody.data(), static_cast<int>(custody.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    auto connection = SqliteConnection::open(path, SQLITE_OPEN_READWRITE);
    (void)connection->execute("BEGIN");
    (void)create_native_tables(*connection, std::nullopt);
    (void)connection->execute("COMMIT");
  }

  std::filesystem::path folder_;
  std::unique_ptr<UserProtection> protection_;
  ProfileAdmission admission_;
};

const BenchProfile& profile() {
  static const BenchProfile shared;
  return shared;
}

void report(benchmark::State& state, std::uint64_t verifications, std::uint64_t samples) {
  state.counters["verifications_per_load"] =
      samples == 0 ? 0.0 : static_cast<double>(verifications) / static_cast<double>(samples);
}

// One child per sample: its memos start empty, as after a program start.
void BM_OpenAndFirstReadCold(benchmark::State& state) {
  const BenchProfile& bench = profile();
  std::uint64_t verifications = 0;
  std::uint64_t samples = 0;
  for (auto _ : state) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
      state.SkipWithError("pipe");
      break;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      const Sample sample = bench.open_and_load();
      (void)::write(pipe_fds[1], &sample, sizeof sample);
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    Sample sample;
    const bool read = ::read(pipe_fds[0], &sample, sizeof sample) == static_cast<ssize_t>(sizeof sample);
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    if (!read || !sample.ok) {
      state.SkipWithError("the load failed");
      break;
    }
    state.SetIterationTime(static_cast<double>(sample.nanoseconds) / 1e9);
    verifications += sample.verifications;
    ++samples;
  }
  report(state, verifications, samples);
}
BENCHMARK(BM_OpenAndFirstReadCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_OpenAndFirstReadWarm(benchmark::State& state) {
  const BenchProfile& bench = profile();
  if (!bench.open_and_load().ok) {
    state.SkipWithError("the load failed");
    return;
  }
  std::uint64_t verifications = 0;
  std::uint64_t samples = 0;
  for (auto _ : state) {
    const Sample sample = bench.open_and_load();
    if (!sample.ok) {
      state.SkipWithError("the load failed");
      break;
    }
    state.SetIterationTime(static_cast<double>(sample.nanoseconds) / 1e9);
    verifications += sample.verifications;
    ++samples;
  }
  report(state, verifications, samples);
}
BENCHMARK(BM_OpenAndFirstReadWarm)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
