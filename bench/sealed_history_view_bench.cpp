// The first History view after a start, on a profile that keeps a year of
// sealed price history: the profile opened again as a start opens it (its
// open check, then the segments' digest check started on its own thread),
// then History's first rebuild of its lists and their publication, timed
// from the open's end. Cold: each sample in a fresh process (with its memos
// empty, as after a program start), right after the open. Warm: the same
// process's second view, once the digest check finished.
//
// A year: 10 rigs visited every 300 s are 2,880 automatic visits a day. A
// rotation seals the live journal once it holds 1,024 finished pricing
// exchanges (a quarter of the table's limit); a held visit leaves two, its
// challenge and its recommendation, so 512 visits fill a segment and a year
// of held visits seals 2,880 * 365 / 512 = 2,053 segments. (A year in which
// every visit changes its price leaves about seven exchanges a visit and
// seals some 7,200 smaller rotations' worth; its first view, like this one,
// reads the newest segment.)
//
// The profile: held automatic visits of ten rigs against the fake maker's
// service and the fake MRR over loopback HTTPS, every row the road's own.
// The older 2,052 segments are sealed after each visit, which keeps the
// year's making to minutes: they are the year's number of signed records
// and files, each of one visit (a few kilobytes instead of about 480). The
// newest is sealed at the owner's thresholds, 512 visits, as the first view
// reads it. The digest check of the cold view therefore has far fewer bytes
// to read here than after a real year (about 1 GB); what the view itself
// reads does not grow with them.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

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
constexpr std::uint32_t kYearOfHeldSegments = 2'053;
// CI's one pass of every program (`scripts/bench.sh --check`, which sets
// BW_BENCH_CHECK=1) only proves that the benchmark runs: it makes a few
// one-visit segments instead of the minutes a year takes to make.
constexpr std::uint32_t kCheckSegments = 16;

bool check_pass() {
  const char* set = std::getenv("BW_BENCH_CHECK");
  return set != nullptr && std::string_view(set) == "1";
}

std::uint32_t segments_made() { return check_pass() ? kCheckSegments : kYearOfHeldSegments; }

struct Sample {
  std::int64_t nanoseconds = 0;
  std::uint64_t rows = 0;
  // Segments whose digest was not known yet when the view was published.
  std::uint64_t digests_pending = 0;
  bool ok = false;
};

class HeldYear : public RotatingRigs {
 public:
  HeldYear() : RotatingRigs(kRigs, false) {}
  void TestBody() override {}
  static void end_suite() { TearDownTestSuite(); }

  // The year sealed; what failed, or empty.
  std::string make() {
    SetUpTestSuite();
    SetUp();
    thresholds_ = RotationThresholds{kNever, kNever, kNever, 2};
    const std::uint32_t segments = segments_made();
    if (auto failed = hold_until_sealed(check_pass() ? segments : segments - 1); !failed.empty()) return failed;
    if (!check_pass()) {
      thresholds_ = RotationThresholds{};
      if (auto failed = hold_until_sealed(segments); !failed.empty()) return failed;
    }
    // Let go, as a program that ends does: each sample opens it again.
    handle_.reset();
    for (std::uint32_t n = 1;; ++n) {
      std::error_code error;
      const auto size = fs::file_size(fs::path(dir_.path()) / archive_segment_name(n), error);
      if (error) break;
      segment_bytes_ += size;
    }
    return {};
  }

  const std::string& folder() const { return dir_.path(); }
  std::string key_path() const { return user_dir_.path() + "/key"; }
  std::uint64_t segment_bytes() const { return segment_bytes_; }

 private:
  std::string hold_until_sealed(std::uint32_t newest) {
    for (std::size_t guard = 0; newest_segment() < newest; ++guard) {
      if (guard > 4 * 512 + 4 * static_cast<std::size_t>(newest)) return "never sealed";
      if (!queued_) pricing_->decide_next(testing::PricingDecision{"hold", "within_policy"});
      queued_ = true;
      const std::uint32_t before = newest_segment();
      auto stepped = run_automatic_cycle(handle(), cycle_environment());
      if (!stepped.ok()) return step_text(stepped);
      if (newest_segment() != before) continue;  // the rotating step starts no cycle
      if (stepped->value_or("").rfind("Automatic pricing held", 0) != 0) return step_text(stepped);
      queued_ = false;
      advance(kCadence);
    }
    return newest_segment() == newest ? std::string() : "another count of segments";
  }

  std::uint64_t segment_bytes_ = 0;
};

// History's first rebuild and publication, as the worker makes it once the
// profile is open.
Sample first_view(ProfileHandle& handle, const std::string& folder) {
  Sample taken;
  const auto start = std::chrono::steady_clock::now();
  ProfileHistorySource source(handle);
  HistoryState state;
  auto generation = handle.current_generation();
  if (!generation) return taken;
  refresh_history_view(state, source, folder, *generation, build_no_profile_account_view(), {}, {});
  taken.nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  taken.ok = state.published.load_state == kHistoryLoaded;
  taken.rows = state.published.price_rows.size() + state.published.automation_rows.size();
  taken.digests_pending = handle.archive().report_so_far().digests_pending.size();
  return taken;
}

struct SampleRequest {
  char folder[1024] = {};
  char key[1024] = {};
  bool warm = false;
};

// A start's open of the profile as the worker opens it, then the first view
// (warm: the view again once the digest check is done).
Sample open_and_view(const SampleRequest& request) {
  Sample taken;
  const UserProtection protection(request.key, system_random());
  ProfileAdmission admission{derive_identity_binding(testing::installation_key().public_key()), &protection, {}};
  admission.context.context_issuer = std::string(kServiceIssuer);
  admission.context.account_id = review_test::kAccount;
  auto store = open_customer_database(request.folder);
  if (!store) return taken;
  auto handle = ProfileHandle::open_store(std::move(*store), admission, AdmissionCheck{});
  if (!handle) return taken;
  taken = first_view(*handle, request.folder);
  if (request.warm && taken.ok) {
    (void)handle->archive().report();
    taken = first_view(*handle, request.folder);
  }
  return taken;
}

// Each sample runs in a child of a process forked before the year was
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

  Sample take(const std::string& folder, const std::string& key, bool warm) {
    SampleRequest request;
    if (folder.size() >= sizeof request.folder || key.size() >= sizeof request.key) return {};
    folder.copy(request.folder, folder.size());
    key.copy(request.key, key.size());
    request.warm = warm;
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
          ::_exit(0);  // the digest check of a cold sample ends with it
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

// Made once, kept to the end of the run (its folder is the profile), then
// removed with the services it ran against.
struct MadeYear {
  std::unique_ptr<Sampler> sampler;
  std::unique_ptr<HeldYear> profile;
  std::string failed;
  ~MadeYear() {
    profile.reset();
    HeldYear::end_suite();
  }
};

MadeYear& year() {
  static MadeYear made;
  if (!made.profile) {
    made.sampler = std::make_unique<Sampler>();
    made.profile = std::make_unique<HeldYear>();
    made.failed = made.profile->make();
  }
  return made;
}

// Argument: cold (0) or warm (1).
void BM_FirstHistoryViewAfterOpen(benchmark::State& state) {
  const bool warm = state.range(0) != 0;
  MadeYear& made = year();
  if (!made.failed.empty()) {
    state.SkipWithError(made.failed.c_str());
    return;
  }
  HeldYear& profile = *made.profile;
  std::uint64_t rows = 0;
  double pending = 0;
  std::uint64_t samples = 0;
  for (auto _ : state) {
    const Sample sample = made.sampler->take(profile.folder(), profile.key_path(), warm);
    if (!sample.ok || sample.rows == 0) {
      state.SkipWithError("the view was not built");
      break;
    }
    state.SetIterationTime(static_cast<double>(sample.nanoseconds) / 1e9);
    rows = sample.rows;
    pending += static_cast<double>(sample.digests_pending);
    ++samples;
  }
  state.counters["segments"] = segments_made();
  state.counters["segment_bytes"] = static_cast<double>(profile.segment_bytes());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["digests_pending_after_view"] = samples == 0 ? 0 : pending / static_cast<double>(samples);
}
BENCHMARK(BM_FirstHistoryViewAfterOpen)
    ->ArgName("warm")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace bw::history_test
