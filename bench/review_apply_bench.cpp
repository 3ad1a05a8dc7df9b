// One whole Review -> Apply of rig 42 through the worker's account services on
// a real profile against the fake service and the fake MRR over loopback
// HTTPS, beside what the same run spent in round trips and fsyncs. Every
// curl_easy_perform, fsync and fdatasync of the process is timed here by
// interposing the library calls, so the network and disk sums are the road's
// own; the local work is the total less the network sum.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/tests/pricing/review/review_fixture.h"
#include "app/worker/handle_owner_read.h"
#include "app/worker/handle_profile.h"
#include "app/worker/profile_account_services.h"
#include "client/mrr/owner_data.h"
#include "core/tests/listing/listing_fixtures.h"
#include "profile/operations/economics/economics_operations.h"
#include "testing/fake_clock.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/fake_service/listing_script.h"
#include "testing/worker_driver/fake_worker_seams.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

struct CallTally {
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> nanos{0};
  void add(SteadyClock::duration d) {
    count.fetch_add(1, std::memory_order_relaxed);
    nanos.fetch_add(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()),
                    std::memory_order_relaxed);
  }
  void reset() {
    count.store(0);
    nanos.store(0);
  }
  double ms() const { return static_cast<double>(nanos.load()) / 1e6; }
};

CallTally g_round_trips;
CallTally g_fsyncs;

template <typename Fn>
Fn next_symbol(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// The process's own definitions win over libcurl's and libc's, for the
// product code and for libsqlite3 alike.
extern "C" CURLcode curl_easy_perform(CURL* easy) {
  static const auto real = next_symbol<CURLcode (*)(CURL*)>("curl_easy_perform");
  const auto start = SteadyClock::now();
  const CURLcode code = real(easy);
  g_round_trips.add(SteadyClock::now() - start);
  return code;
}

extern "C" int fsync(int fd) {
  static const auto real = next_symbol<int (*)(int)>("fsync");
  const auto start = SteadyClock::now();
  const int rc = real(fd);
  g_fsyncs.add(SteadyClock::now() - start);
  return rc;
}

extern "C" int fdatasync(int fd) {
  static const auto real = next_symbol<int (*)(int)>("fdatasync");
  const auto start = SteadyClock::now();
  const int rc = real(fd);
  g_fsyncs.add(SteadyClock::now() - start);
  return rc;
}

namespace bw::review_test {
namespace {

constexpr const char* kRig = "42";

// The worker's road of the Review -> Apply test, set up outside a test run.
class ReviewApplyRoad : public ReviewProfile {
 public:
  static void start_suite() { SetUpTestSuite(); }
  static void stop_suite() { TearDownTestSuite(); }
  void start() { SetUp(); }
  void stop() { TearDown(); }
  void TestBody() override {}

  void SetUp() override {
    ReviewProfile::SetUp();
    mrr_ = std::make_unique<testing::FakeMrr>(*pki_, account_);
    Json listed = testing::FakeMrr::sample_rig(kRig, account_.owner);
    listed["price"]["BTC"]["autoprice"] = false;
    listed["hashrate"]["advertised"]["hash"] = "100.5";
    mrr_->put_rig(std::move(listed));
    mrr_config_.timeout_seconds = 2;
    mrr_config_.ca_bundle_path = pki_->ca_bundle_path();
    mrr_config_.resolve = {mrr_->resolve_entry()};
    mrr_agent_ = std::make_unique<HttpAgent>(build_http_agent_with_config(mrr_config_));

    NonceStore store = open_nonce(account_.api_key);
    auto binding = make_nonce_store_binding(std::string(32, 'a'), store.file);
    ASSERT_TRUE(binding.ok());
    save_controls({kRig});

    PricingMarketplaceSetup market;
    market.agent_config = mrr_config_;
    market.api_base = mrr_->api_base();
    market.reply_clock = &reply_clock_;
    market.nonce_store_path = nonce_store_path();
    market.nonce_services = nonce_services();
    market.credentials = credentials();
    market.journal_binding = *binding;
    market.pacing_wait = [this](std::uint64_t seconds, const std::atomic<bool>&) {
      advance(seconds);
      return true;
    };
    ProfileAccountParts parts;
    parts.session = std::make_unique<FakeAccountSessionServices>(std::make_shared<SeamLog>());
    parts.owner_api = std::make_unique<HttpsMrrOwnerApi>(MrrLink{*mrr_agent_, reply_clock_, mrr_->api_base()});
    parts.owner_access = std::make_unique<HandleOwnerReadAccess>(
        HandleOwnerReadParts{nonce_store_path(), credentials(), nonce_services(), nullptr});
    parts.clock = &worker_clock_;
    parts.marketplace = std::move(market);
    services_ = std::make_unique<ProfileAccountServices>(std::move(parts));
    PricingControlEnvironment environment;
    environment.prepare_context = [this](const std::string& rig, const std::string&,
                                         std::uint64_t) -> std::optional<PreparedPricingContext> {
      return context_for(rig);
    };
    environment.session_client = [this] { return client_.get(); };
    environment.apply.listing_snapshot = [](const std::string&, const std::string&) -> std::optional<ListingSnapshot> {
      ListingSnapshot before = testing_listing::sample_snapshot();
      before.autoprice = false;
      before.advertised_capacity = "100.5";
      return before;
    };
    environment.random = &random_;
    services_->set_pricing_environment(std::move(environment));
    worker_.shared_status = std::make_shared<SharedStatusCell>();
    worker_.owner_view = std::make_shared<OwnerViewHolder>();
    profile_ = std::make_unique<HandleProfile>(std::move(*handle_));
    handle_.reset();
  }

  // The first Review synchronizes the owner economics; the service then names
  // them in its recommendation, as it does once they are held.
  bool synchronize_economics() {
    if (!run(ReviewPrice{profile_generation()}).ok()) return false;
    auto view = load_owner_economics(profile_->handle(), kRig);
    if (!view.ok() || !*view || !(*view)->server) return false;
    const auto& head = *(*view)->server;
    economics_.economics_reference = head.economics_reference.value_or("");
    economics_.effective_settings_digest = head.effective_settings_digest.value_or("");
    economics_.commercial_policy_digest = head.commercial_policy_digest.value_or("");
    pricing_->set_economics(economics_);
    return true;
  }

  // The measured road: a Review that yields the candidate, then its Apply.
  bool review_and_apply() {
    if (!run(ReviewPrice{profile_generation()}).ok()) return false;
    const auto& review = worker_.pricing_view.review;
    if (!review) return false;
    const std::string review_id = review->review_id;
    start_listing_service();
    if (!run(ApplyReviewedPrice{review_id, profile_generation()}).ok()) return false;
    return worker_.pricing_view.readiness_text == "Applied and settled rig 42 at 0.00012.";
  }

  std::size_t mrr_requests() const { return mrr_->requests().size(); }
  std::size_t service_requests() const { return service_->log().size(); }

 private:
  CredentialReader credentials() const {
    return [this]() -> StorageResult<CredentialDocument> {
      auto pair = normalize_credential_pair(account_.api_key, account_.api_secret);
      if (!pair) return storage_error(pair.error());
      return std::move(*pair);
    };
  }

  void advance(std::uint64_t seconds) {
    service_clock_->advance(seconds);
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(service_clock_->now_unix_seconds()));
    worker_clock_.advance(std::chrono::seconds(seconds));
    reply_clock_.advance(seconds);
    clock_.advance_seconds(static_cast<double>(seconds));
  }

  std::uint64_t profile_generation() { return SideOperations::generation(profile_->handle()); }

  StorageStatus run(const PricingControlCommand& command) {
    return services_->handle_pricing_control(worker_, *profile_, command, {}, shutdown_);
  }

  void start_listing_service() {
    const PreparedPricingContext c = context_for(kRig);
    testing::ListingScenario scenario;
    scenario.session.account_id = c.account_id;
    scenario.session.client_id = c.client_id;
    scenario.session.session_id = c.session_id;
    scenario.session.activation_epoch = c.activation_epoch;
    scenario.session.startup_nonce = c.startup_nonce;
    scenario.session.grant_id = c.grant_id;
    scenario.session.provider = "miningrigrentals";
    scenario.session.provider_userid = c.provider_userid;
    scenario.economics = economics_;
    listing_ = std::make_unique<testing::FakeListingService>(*service_, scenario);
  }

  testing::FakeMrrAccount account_;
  std::unique_ptr<testing::FakeMrr> mrr_;
  HttpAgentConfig mrr_config_;
  std::unique_ptr<HttpAgent> mrr_agent_;
  testing::FixedClock reply_clock_{kNow};
  std::unique_ptr<testing::FakeListingService> listing_;
  testing::PricingEconomicsHead economics_;
  std::unique_ptr<ProfileAccountServices> services_;
  std::unique_ptr<HandleProfile> profile_;
  ProfileWorker worker_;
  std::atomic<bool> shutdown_{false};
};

void BM_ReviewThenApply(benchmark::State& state) {
  ReviewApplyRoad::start_suite();
  double total_ms = 0, network_ms = 0, fsync_ms = 0;
  std::uint64_t round_trips = 0, fsyncs = 0, service_calls = 0, mrr_calls = 0, runs = 0;
  for (auto _ : state) {
    ReviewApplyRoad road;
    road.start();
    if (!road.synchronize_economics()) {
      state.SkipWithError("the economics could not be synchronized");
      road.stop();
      break;
    }
    const std::size_t service_before = road.service_requests();
    const std::size_t mrr_before = road.mrr_requests();
    g_round_trips.reset();
    g_fsyncs.reset();
    const auto start = SteadyClock::now();
    const bool ok = road.review_and_apply();
    const auto elapsed = SteadyClock::now() - start;
    if (!ok) {
      state.SkipWithError("Review -> Apply did not settle");
      road.stop();
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    total_ms += std::chrono::duration<double, std::milli>(elapsed).count();
    network_ms += g_round_trips.ms();
    fsync_ms += g_fsyncs.ms();
    round_trips += g_round_trips.count.load();
    fsyncs += g_fsyncs.count.load();
    service_calls += road.service_requests() - service_before;
    mrr_calls += road.mrr_requests() - mrr_before;
    ++runs;
    road.stop();
  }
  ReviewApplyRoad::stop_suite();
  if (runs == 0) return;
  const double n = static_cast<double>(runs);
  state.counters["total_ms"] = total_ms / n;
  state.counters["network_ms"] = network_ms / n;
  state.counters["local_ms"] = (total_ms - network_ms) / n;
  state.counters["network_ratio"] = total_ms > 0 ? network_ms / total_ms : 0;
  state.counters["fsync_ms"] = fsync_ms / n;
  state.counters["local_less_fsync_ms"] = (total_ms - network_ms - fsync_ms) / n;
  state.counters["round_trips"] = static_cast<double>(round_trips) / n;
  state.counters["service_calls"] = static_cast<double>(service_calls) / n;
  state.counters["mrr_calls"] = static_cast<double>(mrr_calls) / n;
  state.counters["fsyncs"] = static_cast<double>(fsyncs) / n;
}
BENCHMARK(BM_ReviewThenApply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace bw::review_test
