// Opening a profile and its first verified read: the open of customer.sqlite3
// under the exclusive lock, then the whole verified load with the custody
// blob's binding check, as the profile handle runs it, on stores whose price
// journal holds 0, 100, 1,000 and 4,096 distinct terminal executions: listing
// executions ended not sent (about 28 KB of phase cells each, so that only
// about 2,400 fit the 64 MiB limit) up to 1,000, provider-price authorities
// ended not sent at 1,000 and 4,096, settled listing executions at 1,000 and
// at the largest live size (1,550); and a pricing table of 4,096 finished
// exchanges beside an empty journal. Cold:
// each sample in a fresh child process, so that no memo of signature checks,
// record decodes or replays holds anything; warm: repeated in this process
// after one load, where the replay memo keeps the all-terminal list. Each
// sample reports the strict signature verifications that reached the real
// check and the execution rows decoded.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bench/fsync_floor.h"
#include "profile/price_journal/archive/archive_open_check.h"
#include "profile/price_journal/archive/archive_open_state.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "testing/sealed_history/terminal_journal_fixture.h"
#include "core/protocol/ed25519_verify.h"
#include "core/util/random.h"
#include "platform/files/bound_directory.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/checked_profile_reads.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/open_profile/mutation/profile_row.h"
#include "profile/operations/archive_history/execution_history_across_segments.h"
#include "profile/operations/archive_history/finished_execution_cursor.h"
#include "profile/operations/archive_space/journal_rotation.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/archive/sealed_byte_packing.h"
#include "profile/price_journal/archive/segment_file.h"
#include "profile/tests/price_journal/tables/verification_counters_test_peer.h"
#include "testing/strict_verification_memo_peer.h"
#include "testing/test_keys.h"

namespace {

using namespace bw;
namespace fs = std::filesystem;

using bench_fixture::TerminalForm;

struct Sample {
  std::int64_t nanoseconds = 0;
  std::int64_t cpu_nanoseconds = 0;  // of the whole process, every thread's
  std::uint64_t verifications = 0;
  std::uint64_t decodes = 0;
  std::uint64_t executions = 0;
  // Of an open: until the handle answered its first read (the window can
  // show), before its segments' digest check finished.
  std::int64_t window_nanoseconds = 0;
  bool ok = false;
};

std::string numbered(const char* prefix, std::uint64_t n) {
  std::string name = prefix;
  name += std::to_string(n);
  return name;
}

std::int64_t process_cpu_nanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A profile with `segments` sealed archive segments of `per_segment`
// settled executions each and `live` settled executions in its live
// journal, made in a child as the other stores are. Each segment is sealed
// by the rotation the worker runs; the next segment's executions are then
// appended after the new head.
std::string make_segmented_store(const std::string& folder, std::uint64_t segments, std::uint64_t per_segment,
                                 std::uint64_t live, const ProfileAdmission& admission,
                                 const UserProtection& protection) {
  auto made = bench_fixture::make_terminal_journal_store(folder, segments == 0 ? live : per_segment, protection);
  if (!made.error.empty()) return made.error;
  for (std::uint64_t s = 0; s < segments; ++s) {
    ProfileState after;
    {
      auto store = open_customer_database(folder);
      if (!store) return "open";
      auto handle = ProfileHandle::open_store(std::move(*store), admission, AdmissionCheck{});
      if (!handle) return "handle";
      auto snapshot = handle->read_profile_snapshot();
      if (!snapshot) return "snapshot";
      auto rotated = rotate_price_journal(*handle, snapshot->snapshot.generation);
      if (!rotated) return "rotation";
      after = std::move(*rotated);
    }
    auto opened = SqliteConnection::open(folder + "/customer.sqlite3", SQLITE_OPEN_READWRITE);
    if (!opened || !opened->execute("BEGIN IMMEDIATE")) return "reopen";
    if (!after.snapshot.document.provider_price_journal_head) return "no head after the rotation";
    JournalHead head = *after.snapshot.document.provider_price_journal_head;
    std::uint64_t generation = after.snapshot.generation;
    const std::uint64_t n = s + 1 < segments ? per_segment : live;
    if (auto filled =
            bench_fixture::append_terminal_executions(*opened, n, numbered("segment-", s + 1), head, generation);
        !filled.empty()) {
      return filled;
    }
    ProfileSnapshot next = after.snapshot;
    next.document.provider_price_journal_head = head;
    next.generation = generation;
    if (!update_profile_row(*opened, next, after.custody_blob, after.snapshot.generation)) return "row";
    if (!opened->execute("COMMIT")) return "commit";
  }
  return {};
}

class BenchProfiles {
 public:
  BenchProfiles() {
    root_ = fs::temp_directory_path() / numbered("bw-load-bench-", static_cast<std::uint64_t>(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    protection_ = std::make_unique<UserProtection>((root_ / "user-key").string(), system_random());
    admission_.binding = derive_identity_binding(testing::installation_key().public_key());
    admission_.protection = protection_.get();
  }
  ~BenchProfiles() { fs::remove_all(root_); }

  // The folder of the store of `n` executions, made once; empty on failure
  // with `error` set.
  std::string folder(std::uint64_t n, TerminalForm form, std::string& error, std::uint64_t pricing_rows = 0) {
    const std::uint64_t key = (pricing_rows * 100'000 + n) * 4 + static_cast<std::uint64_t>(form);
    const fs::path folder = root_ / numbered("store-", key);
    auto found = made_.find(key);
    if (found == made_.end()) {
      fs::create_directories(folder);
      found = made_.emplace(key, make_in_child(folder.string(), n, form, pricing_rows)).first;
    }
    error = found->second;
    return error.empty() ? folder.string() : std::string();
  }

  // Signing the store fills this process's memos with every signature it
  // holds; a child makes it, so that the cold samples forked from here
  // start empty. What failed, or empty.
  std::string make_in_child(const std::string& folder, std::uint64_t n, TerminalForm form,
                            std::uint64_t pricing_rows) const {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe";
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      const auto made = bench_fixture::make_terminal_journal_store(folder, n, *protection_, form, pricing_rows);
      (void)!::write(fds[1], made.error.data(), made.error.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string error;
    char buffer[256];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
      error.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the store maker died";
    return error;
  }

  const ProfileAdmission& admission() const { return admission_; }
  const fs::path& root() const { return root_; }

  Sample open_and_load(const std::string& folder) const {
    const auto before = StrictVerificationMemoTestPeer::strict_verifications(process_strict_verification_memo());
    const auto decodes = price_execution_row_decodes();
    const auto cpu = process_cpu_nanoseconds();
    const auto start = std::chrono::steady_clock::now();
    auto store = open_customer_database(folder);
    Sample sample;
    if (store.ok()) {
      auto state = load_checked_state(*store, admission_);
      sample.ok = state.ok();
      if (state) sample.executions = state->executions().size();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    sample.nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    sample.cpu_nanoseconds = process_cpu_nanoseconds() - cpu;
    sample.verifications = StrictVerificationMemoTestPeer::strict_verifications(process_strict_verification_memo()) - before;
    sample.decodes = price_execution_row_decodes() - decodes;
    return sample;
  }

  // The worker's open: the store opened and admitted through the profile
  // handle (its first verified read and the archive segments' open check),
  // then the first snapshot read; with `digests`, until the segments' digest
  // check, which runs on a thread of its own after the open, has finished.
  Sample open_handle(const std::string& folder, bool digests = false) const {
    const auto before = StrictVerificationMemoTestPeer::strict_verifications(process_strict_verification_memo());
    const auto decodes = price_execution_row_decodes();
    const auto cpu = process_cpu_nanoseconds();
    const auto start = std::chrono::steady_clock::now();
    Sample sample;
    if (auto store = open_customer_database(folder)) {
      if (auto handle = ProfileHandle::open_store(std::move(*store), admission_, AdmissionCheck{})) {
        // The snapshot carries no executions: the journal's head counts them.
        auto state = handle->read_profile_snapshot();
        sample.ok = state.ok();
        if (state && state->snapshot.document.provider_price_journal_head) {
          sample.executions = state->snapshot.document.provider_price_journal_head->execution_count;
        }
        sample.window_nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count();
        if (digests) sample.ok = sample.ok && handle->archive().report().faults.empty();
      }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    sample.nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    sample.cpu_nanoseconds = process_cpu_nanoseconds() - cpu;
    sample.verifications = StrictVerificationMemoTestPeer::strict_verifications(process_strict_verification_memo()) - before;
    sample.decodes = price_execution_row_decodes() - decodes;
    return sample;
  }

  // The folder of a profile with `segments` sealed segments, made once.
  std::string segmented_folder(std::uint64_t segments, std::uint64_t per_segment, std::uint64_t live,
                               std::string& error) {
    const std::uint64_t key = 1'000'000'000 + segments * 1'000'000 + per_segment * 1'000 + live;
    const fs::path folder = root_ / numbered("segmented-", key);
    auto found = made_.find(key);
    if (found == made_.end()) {
      fs::create_directories(folder);
      int fds[2];
      if (::pipe(fds) != 0) return {};
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(fds[0]);
        const std::string made =
            make_segmented_store(folder.string(), segments, per_segment, live, admission_, *protection_);
        (void)!::write(fds[1], made.data(), made.size());
        ::_exit(0);
      }
      ::close(fds[1]);
      std::string failed;
      char buffer[256];
      for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        failed.append(buffer, static_cast<std::size_t>(got));
      }
      ::close(fds[0]);
      int status = 0;
      ::waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = "the store maker died";
      found = made_.emplace(key, failed).first;
    }
    error = found->second;
    return error.empty() ? folder.string() : std::string();
  }

 private:
  fs::path root_;
  std::unique_ptr<UserProtection> protection_;
  ProfileAdmission admission_;
  std::map<std::uint64_t, std::string> made_;  // what failed, by store
};

BenchProfiles& profiles() {
  static BenchProfiles shared;
  return shared;
}

struct Totals {
  std::uint64_t verifications = 0;
  std::uint64_t decodes = 0;
  std::uint64_t samples = 0;
  std::int64_t cpu_nanoseconds = 0;
  void add(const Sample& s) {
    verifications += s.verifications;
    decodes += s.decodes;
    cpu_nanoseconds += s.cpu_nanoseconds;
    ++samples;
  }
  void report(benchmark::State& state, std::uint64_t n, TerminalForm form) const {
    const double count = samples == 0 ? 1.0 : static_cast<double>(samples);
    state.counters["cpu_ms_per_load"] = static_cast<double>(cpu_nanoseconds) / 1e6 / count;
    state.counters["verifications_per_load"] = static_cast<double>(verifications) / count;
    state.counters["rows_decoded_per_load"] = static_cast<double>(decodes) / count;
    state.counters["executions"] = static_cast<double>(n);
    state.counters["execution_cell_bytes"] =
        static_cast<double>(bench_fixture::complete_execution_size(form).cell_bytes);
  }
};

// The worker's handle on `folder` after its first snapshot read; none when
// either failed.
std::optional<ProfileHandle> open_read_handle(const std::string& folder) {
  auto store = open_customer_database(folder);
  if (!store) return std::nullopt;
  auto handle = ProfileHandle::open_store(std::move(*store), profiles().admission(), AdmissionCheck{});
  if (!handle || !handle->read_profile_snapshot()) return std::nullopt;
  return std::move(*handle);
}

// The bytes of the sealed segment files in `folder`.
std::uint64_t segment_bytes(const std::string& folder) {
  std::uint64_t bytes = 0;
  std::error_code error;
  for (std::uint32_t n = 1;; ++n) {
    const auto size = fs::file_size(fs::path(folder) / archive_segment_name(n), error);
    if (error) break;
    bytes += size;
  }
  return bytes;
}

bool usable(benchmark::State& state, const Sample& sample, std::uint64_t n) {
  if (sample.ok && sample.executions == n) return true;
  state.SkipWithError(sample.ok ? "the load found another count" : "the load failed");
  return false;
}

// One child per sample: its memos start empty, as after a program start.
void BM_OpenAndFirstReadCold(benchmark::State& state) {
  const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
  const auto form = static_cast<TerminalForm>(state.range(1));
  const std::uint64_t pricing_rows = state.range(2) > 0 ? static_cast<std::uint64_t>(state.range(2)) : 0;
  std::string error;
  const std::string folder = profiles().folder(n, form, error, pricing_rows);
  if (folder.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  Totals totals;
  for (auto _ : state) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
      state.SkipWithError("pipe");
      break;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      const Sample sample = profiles().open_and_load(folder);
      (void)!::write(pipe_fds[1], &sample, sizeof sample);
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    Sample sample;
    const bool read = ::read(pipe_fds[0], &sample, sizeof sample) == static_cast<ssize_t>(sizeof sample);
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    if (!read || !usable(state, sample, n)) break;
    state.SetIterationTime(static_cast<double>(sample.nanoseconds) / 1e9);
    totals.add(sample);
  }
  totals.report(state, n, form);
  state.counters["pricing_rows"] = static_cast<double>(pricing_rows);
}

void BM_OpenAndFirstReadWarm(benchmark::State& state) {
  const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
  const auto form = static_cast<TerminalForm>(state.range(1));
  const std::uint64_t pricing_rows = state.range(2) > 0 ? static_cast<std::uint64_t>(state.range(2)) : 0;
  std::string error;
  const std::string folder = profiles().folder(n, form, error, pricing_rows);
  if (folder.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  if (!usable(state, profiles().open_and_load(folder), n)) return;
  Totals totals;
  for (auto _ : state) {
    const Sample sample = profiles().open_and_load(folder);
    if (!usable(state, sample, n)) break;
    state.SetIterationTime(static_cast<double>(sample.nanoseconds) / 1e9);
    totals.add(sample);
  }
  totals.report(state, n, form);
  state.counters["pricing_rows"] = static_cast<double>(pricing_rows);
}

// Arguments: the executions, the form (0 settled listing, 1 listing ended
// not sent, 2 price authority ended not sent) and the finished pricing
// exchanges stored beside them. A cold load of the largest stores takes
// seconds: few samples there. The largest live settled store is the fullest
// the 64 MiB of phase cells keep open to more Apply roads; the pricing
// table is measured at its 4,096-row size on its own, and beside the
// settled journal.
void small(benchmark::internal::Benchmark* b) {
  b->Args({0, 1, 0})->Args({100, 1, 0})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
}
void large(benchmark::internal::Benchmark* b) {
  b->Args({400, 0, 0})
      ->Args({1000, 1, 0})
      ->Args({1000, 2, 0})
      ->Args({4096, 2, 0})
      ->Args({1000, 0, 0})
      ->Args({static_cast<std::int64_t>(bench_fixture::kLargestLiveSettled), 0, 0})
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2);
}
void pricing_table(benchmark::internal::Benchmark* b) {
  b->Args({0, 0, 4096})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
}
BENCHMARK(BM_OpenAndFirstReadCold)->Apply(small);
BENCHMARK(BM_OpenAndFirstReadCold)->Apply(large);
BENCHMARK(BM_OpenAndFirstReadCold)->Apply(pricing_table);
BENCHMARK(BM_OpenAndFirstReadWarm)->Apply(small);
BENCHMARK(BM_OpenAndFirstReadWarm)->Apply(large);
BENCHMARK(BM_OpenAndFirstReadWarm)->Apply(pricing_table);

// The sample `take` makes in a fresh child, whose memos start empty.
template <class Take>
bool sample_in_child(benchmark::State& state, Take take, Sample& sample) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    state.SkipWithError("pipe");
    return false;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const Sample taken = take();
    (void)!::write(pipe_fds[1], &taken, sizeof taken);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  const bool read = ::read(pipe_fds[0], &sample, sizeof sample) == static_cast<ssize_t>(sizeof sample);
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  if (!read) state.SkipWithError("the child died");
  return read;
}

// Samples taken one after another in one child of their own, after `warm`:
// what the warm opens leave in this process's memos would otherwise reach
// every cold sample forked after them (the stores of two benchmarks can
// share rows byte for byte). One sample is read per call of next().
class WarmChild {
 public:
  template <class Warm, class Take>
  WarmChild(std::size_t samples, Warm warm, Take take) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(fds[0]);
      Sample first = warm();
      bool go = first.ok;
      for (std::size_t i = 0; i < samples; ++i) {
        const Sample taken = go ? take() : first;
        (void)!::write(fds[1], &taken, sizeof taken);
        go = go && taken.ok;
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    read_fd_ = child_ > 0 ? fds[0] : -1;
    if (child_ <= 0) ::close(fds[0]);
  }
  ~WarmChild() {
    if (read_fd_ >= 0) ::close(read_fd_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  WarmChild(const WarmChild&) = delete;
  WarmChild& operator=(const WarmChild&) = delete;

  bool next(Sample& sample) {
    return read_fd_ >= 0 && ::read(read_fd_, &sample, sizeof sample) == static_cast<ssize_t>(sizeof sample);
  }

 private:
  pid_t child_ = -1;
  int read_fd_ = -1;
};

// A profile with sealed archive segments, opened as the worker opens it:
// the handle's first verified read of the live journal and the segments'
// open check (their signed records, each file's presence and size), then
// the SHA-256 of every segment against its record, which a thread of its
// own runs after the open. The time is the whole, until the digests are
// known; window_ms is the part before the window can show. Arguments: the
// segments, the settled executions in each, those live, and cold (a fresh
// child per sample) or warm.
void BM_OpenWithSegments(benchmark::State& state) {
  const auto segments = static_cast<std::uint64_t>(state.range(0));
  const auto per_segment = static_cast<std::uint64_t>(state.range(1));
  const auto live = static_cast<std::uint64_t>(state.range(2));
  const bool cold = state.range(3) != 0;
  std::string error;
  const std::string folder = profiles().segmented_folder(segments, per_segment, live, error);
  if (folder.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const auto open = [&] { return profiles().open_handle(folder, true); };
  std::optional<WarmChild> warm;
  if (!cold) warm.emplace(static_cast<std::size_t>(state.max_iterations), open, open);
  Totals totals;
  std::int64_t window_nanoseconds = 0;
  std::int64_t whole_nanoseconds = 0;
  for (auto _ : state) {
    Sample sample;
    if (cold) {
      if (!sample_in_child(state, open, sample)) break;
    } else if (!warm->next(sample)) {
      state.SkipWithError("the child died");
      break;
    }
    if (!usable(state, sample, live)) break;
    state.SetIterationTime(static_cast<double>(sample.nanoseconds) / 1e9);
    totals.add(sample);
    window_nanoseconds += sample.window_nanoseconds;
    whole_nanoseconds += sample.nanoseconds;
  }
  totals.report(state, live, TerminalForm::Settled);
  const double samples = totals.samples == 0 ? 1.0 : static_cast<double>(totals.samples);
  const double floor_us = bench_fixture::fsync_floor_us(folder);
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["sealed_executions"] = static_cast<double>(segments * per_segment);
  state.counters["segment_bytes"] = static_cast<double>(segment_bytes(folder));
  state.counters["window_ms"] = static_cast<double>(window_nanoseconds) / 1e6 / samples;
  state.counters["fsync_floor_us"] = floor_us;
  state.counters["open_in_fsyncs"] = floor_us > 0 ? static_cast<double>(whole_nanoseconds) / 1e3 / samples / floor_us : 0;
}
// 20 segments of 100 and of 400 settled executions (the rotation's
// threshold), beside a live journal at the threshold (400 settled); cold,
// then warm.
BENCHMARK(BM_OpenWithSegments)
    ->Args({20, 100, 400, 1})
    ->Args({20, 100, 400, 0})
    ->Args({20, 400, 400, 1})
    ->Args({20, 400, 400, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// One History page of 80 price records on a profile with 20 sealed segments
// of 400 settled executions and 40 live ones, so that the page reaches into
// the newest segment: its digest, its opening and its rows. Each sample in a
// fresh child, the handle open (untimed); argument: the page read right
// after the open, while the digest check may still run (0), or once that
// check finished (1).
void BM_HistoryPageIntoSegment(benchmark::State& state) {
  const bool checked = state.range(0) != 0;
  constexpr std::uint64_t kLive = 40;
  constexpr std::uint16_t kPage = 80;
  std::string error;
  const std::string folder = profiles().segmented_folder(20, 400, kLive, error);
  if (folder.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::int64_t total = 0;
  std::uint64_t samples = 0;
  for (auto _ : state) {
    Sample sample;
    const bool taken = sample_in_child(state, [&] {
      Sample page;
      auto handle = open_read_handle(folder);
      if (!handle) return page;
      if (checked && !handle->archive().report().faults.empty()) return page;
      const auto start = std::chrono::steady_clock::now();
      auto read = fetch_execution_history_across_segments(*handle, std::nullopt, kPage);
      page.nanoseconds =
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
      page.ok = read.ok();
      if (read) page.executions = read->entries.size();
      return page;
    }, sample);
    if (!taken) break;
    if (!sample.ok || sample.executions != kPage) {
      state.SkipWithError("the page did not reach into the segment");
      break;
    }
    state.SetIterationTime(static_cast<double>(sample.nanoseconds) / 1e9);
    total += sample.nanoseconds;
    ++samples;
  }
  const double floor_us = bench_fixture::fsync_floor_us(folder);
  state.counters["rows"] = kPage;
  state.counters["live_rows"] = kLive;
  state.counters["fsync_floor_us"] = floor_us;
  state.counters["page_in_fsyncs"] =
      floor_us > 0 && samples > 0 ? static_cast<double>(total) / 1e3 / static_cast<double>(samples) / floor_us : 0;
}
BENCHMARK(BM_HistoryPageIntoSegment)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The opening of one sealed segment of 400 settled executions, as History's
// first read of it makes it: the file's digest, its seal and its execution
// rows, with its journal replayed in full again (0, what every first read
// did before) or not, the digest having matched the signed record (1).
void BM_OpenSealedSegment(benchmark::State& state) {
  const auto journal =
      state.range(0) != 0 ? SegmentJournalCheck::DigestSuffices : SegmentJournalCheck::Replay;
  std::string error;
  const std::string folder = profiles().segmented_folder(1, 400, 0, error);
  if (folder.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto handle = open_read_handle(folder);
  if (!handle) {
    state.SkipWithError("handle");
    return;
  }
  const IdentityBinding identity = profiles().admission().binding;
  auto records = list_archive_segments(handle->store().connection(), identity);
  if (!records || records->empty()) {
    state.SkipWithError("records");
    return;
  }
  std::uint64_t executions = 0;
  for (auto _ : state) {
    auto opened = open_archive_segment(handle->store().directory(), records->front(), identity, journal);
    if (!opened) {
      state.SkipWithError("the segment did not open");
      break;
    }
    executions = opened->executions().size();
  }
  state.counters["executions"] = static_cast<double>(executions);
}
BENCHMARK(BM_OpenSealedSegment)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// The fsync floor alone, in the folder the stores are made in.
void BM_FsyncFloor(benchmark::State& state) {
  const std::string folder = profiles().root().string();
  for (auto _ : state) {
    const double us = bench_fixture::fsync_floor_us(folder, 1);
    if (us < 0) {
      state.SkipWithError("the folder took no file");
      break;
    }
    state.SetIterationTime(us / 1e6);
  }
}
BENCHMARK(BM_FsyncFloor)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

// History's "Load more price records" five times through one sealed segment
// of 400 settled executions (80 a page), on a handle already open. Argument:
// whether the opened segment is kept between pages (1) or dropped after each
// page, so that each page opens the segment again: its digest and its
// execution rows (0).
void BM_HistoryPagesThroughSegment(benchmark::State& state) {
  const bool kept = state.range(0) != 0;
  std::string error;
  const std::string folder = profiles().segmented_folder(1, 400, 0, error);
  if (folder.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::uint64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto handle = open_read_handle(folder);
    if (!handle) {
      state.SkipWithError("handle");
      break;
    }
    state.ResumeTiming();
    std::optional<FinishedExecutionCursor> cursor;
    rows = 0;
    for (int page = 0; page < 5; ++page) {
      auto read = fetch_execution_history_across_segments(*handle, cursor, 80);
      if (!read) {
        state.SkipWithError("page");
        break;
      }
      rows += read->entries.size();
      cursor = read->next;
      if (!kept) handle->archive().segment_cache().reset();
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["kept"] = kept ? 1 : 0;
}
BENCHMARK(BM_HistoryPagesThroughSegment)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// A rotation at the threshold: a fresh copy of a store whose settled
// executions just pass a quarter of the 64 MiB of phase cells, with the
// finished pricing exchanges of their roads, opened as the worker opens it
// and sealed into its first segment. Reports what the segment stores, the
// live form of the same rows, and from them the bytes per settled
// execution with its road's pricing rows, and a year of 10 rigs visited
// every 300 s where every visit changes the price. Its exchanges are one
// test exchange under new request ids, which pack far tighter than a real
// road's, each with its own tokens and signatures: the sealed bytes of real
// roads, and of held visits with their automation rows, are measured by
// bw_sealed_visit_bytes_bench.
void BM_RotationAtThreshold(benchmark::State& state) {
  const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t pricing_rows = static_cast<std::uint64_t>(state.range(1));
  std::string error;
  const std::string source = profiles().folder(n, TerminalForm::Settled, error, pricing_rows);
  if (source.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const fs::path copy = profiles().root() / "rotation-copy";
  ArchiveSegmentRecord record;
  std::uint64_t live_file_before = 0;
  std::uint64_t live_file_after = 0;
  for (auto _ : state) {
    fs::remove_all(copy);
    fs::create_directories(copy);
    fs::copy_file(fs::path(source) / "customer.sqlite3", copy / "customer.sqlite3");
    live_file_before = fs::file_size(copy / "customer.sqlite3");
    auto store = open_customer_database(copy.string());
    if (!store) {
      state.SkipWithError("open");
      break;
    }
    auto handle = ProfileHandle::open_store(std::move(*store), profiles().admission(), AdmissionCheck{});
    if (!handle) {
      state.SkipWithError("handle");
      break;
    }
    auto snapshot = handle->read_profile_snapshot();
    auto due = price_journal_rotation_due(*handle);
    if (!snapshot || !due || !*due) {
      state.SkipWithError("the store is not due for a rotation");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    auto rotated = rotate_price_journal(*handle, snapshot->snapshot.generation);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!rotated) {
      state.SkipWithError("the rotation failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    auto records = list_archive_segments(handle->store().connection(), profiles().admission().binding);
    if (!records || records->size() != 1) {
      state.SkipWithError("no segment record");
      break;
    }
    record = records->front();
    live_file_after = fs::file_size(copy / "customer.sqlite3");
    std::error_code ignored;
    const auto journal = fs::file_size(copy / "customer.sqlite3-journal", ignored);
    if (!ignored) live_file_after += journal;
  }
  // The live form of the sealed rows: what the same rows took before.
  double live_form_bytes = 0;
  {
    auto directory = bind_directory_path(copy.string());
    auto verifier = load_installation_verifier(profiles().admission().binding);
    if (directory && verifier) {
      auto segment = open_archive_segment_file(*directory, 1, *verifier);
      if (segment) {
        for (std::string_view sql :
             {std::string_view("SELECT total(length(execution_id)+length(key_hash)+length(rig_id)+length(prepared)+"
                               "ifnull(length(armed),0)+ifnull(length(claim_started),0)+"
                               "ifnull(length(server_claim),0)+ifnull(length(provider_claim),0)+"
                               "ifnull(length(write_outcome),0)+ifnull(length(readback),0)+"
                               "ifnull(length(settlement),0)+ifnull(length(terminal),0)+8) "
                               "FROM bw_provider_price_executions"),
              std::string_view("SELECT total(length(entry)+8) FROM bw_provider_price_journal"),
              std::string_view("SELECT total(length(request_id)+length(request)+length(response)+16) "
                               "FROM bw_native_pricing")}) {
          auto use = segment->connection.statement(sql);
          if (use && use->step_row()) {
            if (auto bytes = use->double_column(0)) live_form_bytes += *bytes;
          }
        }
      }
    }
  }
  const double executions = static_cast<double>(n == 0 ? 1 : n);
  const double per_execution = static_cast<double>(record.file_bytes) / executions;
  state.counters["executions"] = static_cast<double>(record.execution_count);
  state.counters["pricing_rows"] = static_cast<double>(record.pricing_row_count);
  state.counters["segment_bytes"] = static_cast<double>(record.file_bytes);
  state.counters["live_form_bytes"] = live_form_bytes;
  state.counters["live_form_per_segment_byte"] =
      record.file_bytes == 0 ? 0 : live_form_bytes / static_cast<double>(record.file_bytes);
  state.counters["segment_bytes_per_settled_execution"] = per_execution;
  // 10 rigs, one visit each per 300 s, a year long.
  state.counters["yearly_bytes_every_visit_changes"] = per_execution * 10.0 * 288.0 * 365.0;
  state.counters["live_file_bytes_before"] = static_cast<double>(live_file_before);
  state.counters["live_file_bytes_after"] = static_cast<double>(live_file_after);
  fs::remove_all(copy);
}

// 400 settled executions carry a little over 16 MiB of phase cells, a
// quarter of the limit; each has the 7 finished exchanges of a real
// Review -> Apply road beside it (and, for comparison, the 2 of a Review).
BENCHMARK(BM_RotationAtThreshold)
    ->Args({400, 2800})
    ->Args({400, 800})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
