// The open of a profile that keeps years of sealed history, and History's
// first view after it, at an owner's sizes, beside today's code in the same
// run. Each sample runs in a fresh process (its memos empty, as after a
// program start): the profile opened as the worker opens it, timed to the
// open's end (its own figure), then History's first rebuild of its lists
// and their publication (the second figure).
//
// Today's code, as this program still runs it: the open followed by the
// whole check the open used to run (every record, span and segment size
// verified, the folder listed; the handle's recheck runs exactly that), and
// the first view preceded by the listing and verification of every record
// each first page used to run.
//
// The sizes: 2,053 segments are a year of held visits of 10 rigs (2,880
// visits a day at the 300 s cadence; a rotation seals 1,024 finished
// pricing exchanges, 512 held visits), 7,200 a year whose visits change
// their price, 21,600 three such years; 20 the first days. The profile is
// made by held automatic visits of ten rigs against the fake maker's service
// and the fake MRR over loopback HTTPS, every row the road's own. The older
// segments are sealed after each visit, one visit each (the year's number
// of signed records and files, each a few kilobytes instead of about 480);
// the newest at the owner's thresholds, 512 visits, as the first view reads
// it. Made once per size and kept under the build tree
// (bench/sealed-history-fixtures/), since three years take a while to make.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/interfaces/no_profile_views.h"
#include "app/presentation/history_view.h"
#include "app/presentation/profile_history_source.h"
#include "app/tests/pricing/history/rotating_rigs_fixture.h"
#include "profile/price_journal/archive/archive_open_state.h"
#include "profile/price_journal/archive/archive_segment_name.h"

namespace bw::history_test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRigs = 10;
constexpr std::uint32_t kHeldVisitsASegment = 512;
constexpr std::array<std::uint32_t, 4> kOwnerSizes = {20, 2'053, 7'200, 21'600};
// CI's one pass of every program (`scripts/bench.sh --check`, which sets
// BW_BENCH_CHECK=1) only proves that the benchmark runs: a few one-visit
// segments instead of the hours three years take to make.
constexpr std::uint32_t kCheckSegments = 16;
// Named in each kept fixture: one made by another form of it is made again.
constexpr std::string_view kFixtureForm = "held-visits-1";

bool check_pass() {
  const char* set = std::getenv("BW_BENCH_CHECK");
  return set != nullptr && std::string_view(set) == "1";
}

struct Sample {
  std::int64_t open_nanoseconds = 0;
  std::int64_t view_nanoseconds = 0;
  std::uint64_t rows = 0;
  // Segments whose checks were not known yet when the view was published.
  std::uint64_t pending = 0;
  bool ok = false;
};

// Where the made profiles are kept: beside this program in the build tree.
fs::path kept_fixtures() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return fs::temp_directory_path() / "bw-sealed-history-fixtures";
  return self.parent_path() / "sealed-history-fixtures";
}

class HeldYears : public RotatingRigs {
 public:
  HeldYears() : RotatingRigs(kRigs, false) {}
  void TestBody() override {}
  static void end_suite() { TearDownTestSuite(); }

  // `segments` sealed, then the profile and its key copied into `into`;
  // what failed, or empty.
  std::string make(std::uint32_t segments, const fs::path& into) {
    SetUpTestSuite();
    SetUp();
    thresholds_ = RotationThresholds{kNever, kNever, kNever, 2};
    const bool whole_newest = !check_pass() && segments > 1;
    if (auto failed = hold_until_sealed(whole_newest ? segments - 1 : segments); !failed.empty()) return failed;
    if (whole_newest) {
      thresholds_ = RotationThresholds{};  // the owner's: 1,024 exchanges, 512 held visits
      if (auto failed = hold_until_sealed(segments); !failed.empty()) return failed;
    }
    // Let go, as a program that ends does: each sample opens it again.
    handle_.reset();
    std::error_code error;
    fs::remove_all(into, error);
    fs::create_directories(into / "profile", error);
    // The profile's files (a folder of its own is not part of it), and its key.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path(), error)) {
      if (!entry.is_regular_file()) continue;
      fs::copy_file(entry.path(), into / "profile" / entry.path().filename(), error);
      if (error) return "the made profile could not be kept: " + entry.path().string() + ": " + error.message();
    }
    // The protection key's folder.
    if (!error) fs::copy(user_dir_.path() + "/key", into / "key", fs::copy_options::recursive, error);
    if (error) return "the made profile could not be kept: " + error.message();
    std::ofstream(into / "made") << kFixtureForm;
    return {};
  }

 private:
  std::string hold_until_sealed(std::uint32_t newest) {
    std::uint32_t sealed = newest_segment();
    for (std::size_t guard = 0; sealed < newest; ++guard) {
      if (guard > 4 * kHeldVisitsASegment + 4 * static_cast<std::size_t>(newest)) return "never sealed";
      if (!queued_) pricing_->decide_next(testing::PricingDecision{"hold", "within_policy"});
      queued_ = true;
      auto stepped = run_automatic_cycle(handle(), cycle_environment());
      if (!stepped.ok()) return step_text(stepped);
      const std::uint32_t now = newest_segment();
      if (now != sealed) {  // the rotating step starts no cycle
        sealed = now;
        continue;
      }
      if (stepped->value_or("").rfind("Automatic pricing held", 0) != 0) return step_text(stepped);
      queued_ = false;
      advance(kCadence);
    }
    return sealed == newest ? std::string() : "another count of segments";
  }
};

struct Fixture {
  fs::path folder;  // the profile and `key`
  std::uint64_t segment_bytes = 0;
  std::string failed;
};

bool fixture_made(const fs::path& folder) {
  std::ifstream marker(folder / "made");
  std::string form;
  std::getline(marker, form);
  return form == kFixtureForm;
}

// History's first rebuild and publication, as the worker makes it once the
// profile is open; with `today`, after the listing of every record that
// each first page ran.
void first_view(ProfileHandle& handle, const std::string& folder, bool today, Sample& taken) {
  const auto start = std::chrono::steady_clock::now();
  if (today) {
    auto listed = list_archive_segments(handle.store().connection(), handle.admission().binding);
    if (!listed) return;
  }
  ProfileHistorySource source(handle);
  HistoryState state;
  auto generation = handle.current_generation();
  if (!generation) return;
  refresh_history_view(state, source, folder, *generation, build_no_profile_account_view(), {}, {});
  taken.view_nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  taken.ok = state.published.load_state == kHistoryLoaded;

  taken.rows = state.published.price_rows.size() + state.published.automation_rows.size();
  taken.pending = handle.archive().report_so_far().digests_pending.size();
}

enum class Road : std::uint8_t { Now, Today, Warm };

struct SampleRequest {
  char folder[1024] = {};
  char key[1024] = {};
  Road road = Road::Now;
};

// A start's open of the profile as the worker opens it (today's: with the
// whole check it ran), then the first view (warm: the view again once the
// check is done).
Sample open_and_view(const SampleRequest& request) {
  Sample taken;
  const UserProtection protection(request.key, system_random());
  ProfileAdmission admission{derive_identity_binding(testing::installation_key().public_key()), &protection, {}};
  admission.context.context_issuer = std::string(kServiceIssuer);
  admission.context.account_id = review_test::kAccount;
  const auto start = std::chrono::steady_clock::now();
  auto store = open_customer_database(request.folder);
  if (!store) return taken;
  auto handle = ProfileHandle::open_store(std::move(*store), admission, AdmissionCheck{});
  if (!handle) return taken;
  if (request.road == Road::Today) {
    auto read = handle->read_profile_snapshot();
    if (!read) return taken;
    const Document& document = read->snapshot.document;
    if (!handle->archive().recheck(handle->store(), document.identity, document.provider_price_journal_head,
                                   read->snapshot.generation)) {
      return taken;
    }
  }
  taken.open_nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  first_view(*handle, request.folder, request.road == Road::Today, taken);
  if (request.road == Road::Warm && taken.ok) {
    (void)handle->archive().report();
    first_view(*handle, request.folder, false, taken);
  }
  return taken;
}

// Each sample runs in a child of a process forked before any profile was
// made: it starts as small as a program does, with its memos empty, and
// shares no pages with the maker's services.
class Sampler {
 public:
  Sampler() {
    int to[2];
    int from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to[1]);
      ::close(from[0]);
      serve(to[0], from[1]);
      ::_exit(0);
    }
    ::close(to[0]);
    ::close(from[1]);
    to_ = to[1];
    from_ = from[0];
  }
  ~Sampler() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  Sample take(const fs::path& fixture, Road road) {
    SampleRequest request;
    const std::string folder = (fixture / "profile").string();
    const std::string key = (fixture / "key").string();
    if (folder.size() >= sizeof request.folder || key.size() >= sizeof request.key) return {};
    folder.copy(request.folder, folder.size());
    key.copy(request.key, key.size());
    request.road = road;
    Sample taken;
    if (::write(to_, &request, sizeof request) != static_cast<ssize_t>(sizeof request) ||
        ::read(from_, &taken, sizeof taken) != static_cast<ssize_t>(sizeof taken)) {
      return {};
    }
    return taken;
  }

 private:
  static void serve(int in, int out) {
    SampleRequest request;
    while (::read(in, &request, sizeof request) == static_cast<ssize_t>(sizeof request)) {
      int fds[2];
      Sample taken;
      if (::pipe(fds) == 0) {
        const pid_t child = ::fork();
        if (child == 0) {
          ::close(fds[0]);
          const Sample sampled = open_and_view(request);
          (void)!::write(fds[1], &sampled, sizeof sampled);
          ::_exit(0);  // the check of a cold sample ends with it
        }
        ::close(fds[1]);
        if (::read(fds[0], &taken, sizeof taken) != static_cast<ssize_t>(sizeof taken)) taken = Sample{};
        ::close(fds[0]);
        ::waitpid(child, nullptr, 0);
      }
      (void)!::write(out, &taken, sizeof taken);
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

Sampler& sampler() {
  static Sampler made;
  return made;
}

// Made once per size (or found kept from an earlier run), in a child, so
// that the maker's services and memos never reach the samples.
const Fixture& fixture(std::uint32_t segments) {
  static std::vector<std::pair<std::uint32_t, Fixture>> made;
  for (const auto& [n, kept] : made) {
    if (n == segments) return kept;
  }
  (void)sampler();  // forked before anything is made
  Fixture fixture;
  fixture.folder = kept_fixtures() / ((check_pass() ? "check-" : "held-") + std::to_string(segments));
  if (!fixture_made(fixture.folder)) {
    int fds[2];
    if (::pipe(fds) == 0) {
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(fds[0]);
        std::string failed;
        {
          HeldYears years;
          failed = years.make(segments, fixture.folder);
        }
        HeldYears::end_suite();
        (void)!::write(fds[1], failed.data(), failed.size());
        ::_exit(0);
      }
      ::close(fds[1]);
      char buffer[512];
      for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        fixture.failed.append(buffer, static_cast<std::size_t>(got));
      }
      ::close(fds[0]);
      ::waitpid(child, nullptr, 0);
    }
    if (fixture.failed.empty() && !fixture_made(fixture.folder)) fixture.failed = "the profile was not made";
  }
  for (std::uint32_t n = 1; n <= segments; ++n) {
    std::error_code error;
    const auto size = fs::file_size(fixture.folder / "profile" / archive_segment_name(n), error);
    if (!error) fixture.segment_bytes += size;
  }
  made.emplace_back(segments, std::move(fixture));
  return made.back().second;
}

// Arguments: the segments, and today's code (1) or this one (0).
void run_samples(benchmark::State& state, Road road, bool open_figure) {
  const auto segments = static_cast<std::uint32_t>(state.range(0));
  const Fixture& made = fixture(segments);
  if (!made.failed.empty()) {
    state.SkipWithError(made.failed.c_str());
    return;
  }
  std::uint64_t rows = 0;
  double pending = 0;
  double opens = 0;
  double views = 0;
  std::uint64_t samples = 0;
  for (auto _ : state) {
    const Sample sample = sampler().take(made.folder, road);
    if (!sample.ok || sample.rows == 0) {
      state.SkipWithError("the view was not built");
      break;
    }
    const std::int64_t figure = open_figure ? sample.open_nanoseconds : sample.view_nanoseconds;
    state.SetIterationTime(static_cast<double>(figure) / 1e9);
    rows = sample.rows;
    pending += static_cast<double>(sample.pending);
    opens += static_cast<double>(sample.open_nanoseconds) / 1e6;
    views += static_cast<double>(sample.view_nanoseconds) / 1e6;
    ++samples;
  }
  const double n = samples == 0 ? 1.0 : static_cast<double>(samples);
  state.counters["segments"] = segments;
  state.counters["segment_bytes"] = static_cast<double>(made.segment_bytes);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["open_ms"] = opens / n;
  state.counters["view_ms"] = views / n;
  state.counters["pending_after_view"] = pending / n;
}

// The open alone, to its end.
void BM_SealedHistoryOpen(benchmark::State& state) {
  run_samples(state, state.range(1) != 0 ? Road::Today : Road::Now, true);
}
// The first view right after the open.
void BM_FirstHistoryView(benchmark::State& state) {
  run_samples(state, state.range(1) != 0 ? Road::Today : Road::Now, false);
}
// The same view again once the check has ended.
void BM_FirstHistoryViewWarm(benchmark::State& state) { run_samples(state, Road::Warm, false); }

void sizes(benchmark::internal::Benchmark* b, bool today) {
  if (check_pass()) {
    b->Args({kCheckSegments, 0});
    if (today) b->Args({kCheckSegments, 1});
    return;
  }
  for (const std::uint32_t segments : kOwnerSizes) {
    b->Args({segments, 0});
    if (today) b->Args({segments, 1});
  }
}

BENCHMARK(BM_SealedHistoryOpen)
    ->ArgNames({"segments", "today"})
    ->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_FirstHistoryView)
    ->ArgNames({"segments", "today"})
    ->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_FirstHistoryViewWarm)
    ->ArgNames({"segments", "today"})
    ->Apply([](benchmark::internal::Benchmark* b) { sizes(b, false); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace bw::history_test
