#pragma once
// The demonstration's stand-ins, as one object: a fake MRR API holding the
// demo account's two rigs and a rental, the fake maker's service answering
// sign-ins, check-ins, the rigs' verification and their controller
// leases, the signed listing, and the pricing half (owner economics, the
// premium scope, Review's recommendation and Apply's permit chain) for the
// session the sign-in granted, and the marketplace's live feed, all on 127.0.0.1 with
// certificates of a test CA made at construction. `bw_demo_server`
// serves them for `make demo`; the desktop end-to-end test runs the same
// fakes in its own process.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "testing/demo_server/fake_rates.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/fake_service/checkin_script.h"
#include "testing/fake_service/context_script.h"
#include "testing/fake_service/controller_script.h"
#include "testing/fake_service/economics_script.h"
#include "testing/fake_service/fake_service.h"
#include "testing/fake_service/listing_script.h"
#include "testing/fake_service/premium_script.h"
#include "testing/fake_service/pricing_script.h"
#include "testing/fake_service/provider_proof_script.h"
#include "testing/fake_service/session_start_script.h"
#include "testing/fake_service/shared_pricing_script.h"
#include "testing/net/scripted_websocket_peer.h"
#include "testing/net/test_pki.h"

namespace bw::testing {

// The public half of the test service key, as a demo build is configured
// with it (standard base64 of the 32 key bytes).
inline constexpr const char* kDemoServiceKeyBase64 = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

// The demo account's rigs: the first one is rented.
inline constexpr const char* kDemoRentedRig = "101";
inline constexpr const char* kDemoSecondRig = "102";

// The grant the demo account's rigs are controlled under, and the controller
// generation both rigs start at: a verification of the rigs must name these
// for the service to give their leases.
inline constexpr const char* kDemoGrantId = "6b1f0c2e9a4d47e8b3c5d0a1f2e3c4b5";
inline constexpr std::uint64_t kDemoLeaseSeconds = 300;
inline constexpr std::uint64_t kDemoRecommendationSeconds = 120;
inline constexpr std::uint64_t kDemoControllerGeneration = 1;

// The demo rigs: 40 TH/s each, listed at 0.00000038 BTC per TH a day (about
// 1.52 USD a listing day at the fake rates) with MRR's own automatic
// pricing off, a little under the market's suggested 0.0004 BTC per PH
// (0.0000004 per TH). The service's market target is that suggested price;
// what it recommends is the target moved into the saved controls (under a
// 2 % per-change cap, 0.0000003876).
inline constexpr const char* kDemoAdvertisedTh = "40";
inline constexpr const char* kDemoListedPrice = "0.00000038";
inline constexpr const char* kDemoCandidatePrice = "0.0000004";

// USD per coin at the demo's fixed exchange rates (those FakeRates
// serves), by currency: the rates the service checks USD/day bounds with.
std::map<std::string, std::string, std::less<>> demo_usd_per_coin();

class DemoFakes {
 public:
  // With `profile_folder` the service approves the installation of the
  // profile there, read again on each sign-in (the profile may be created
  // after the fakes start); without, the fake session's own key.
  // With `approved_file` it approves the installation that file names
  // instead (read_approved_installation): an earlier installation the owner
  // approved before its profile was upgraded.
  // With `state_file` the service keeps what a real one keeps between its
  // starts (its listing executions, the recorded replies their recoveries
  // send again, the rigs' controller leases, the session the last sign-in
  // granted and the owner economics heads) in that file: read here,
  // replaced durably whenever an answer changed it. The marketplace still
  // starts afresh, at the demo rigs' starting listings.
  explicit DemoFakes(std::uint64_t now_unix, const std::optional<std::string>& profile_folder = std::nullopt,
                     const std::optional<std::string>& approved_file = std::nullopt,
                     const std::optional<std::string>& state_file = std::nullopt);
  ~DemoFakes();
  DemoFakes(const DemoFakes&) = delete;
  DemoFakes& operator=(const DemoFakes&) = delete;

  // What became of the state file at start: empty when it was read or there
  // was none, otherwise why it was not used (the service then starts afresh
  // and replaces it on its first change).
  const std::string& state_problem() const { return state_problem_; }
  // Why the last save failed, or empty.
  std::string last_save_problem() const;

  // Whether the profile's installation was already approved at start.
  bool enrolled_at_start() const { return enrolled_.has_value(); }

  // The demonstration's settings document: endpoints (the exchange-rate
  // service's too), resolve entries, the CA bundle, the test service key,
  // the live feed's port and the fake account's API credentials.
  Json settings() const;

  // The service's clock; the application runs on real time, so whoever
  // serves the fakes keeps it at the wall clock.
  FakeClock& clock() { return *clock_; }

  // The listing writes MRR received (its /rig/batch requests, applied or
  // not), for a test that checks an Apply wrote exactly once.
  std::vector<RecordedRequest> listing_writes() const;

  TestPki pki;
  FakeMrr mrr;
  // The display exchange rates, so that the demo shows fiat estimates.
  FakeRates rates;

 private:
  // The kept state: read at start, saved after each answer that changed it.
  void restore_kept_state();
  void save_kept_state();
  Json kept_state() const;

  std::shared_ptr<FakeClock> clock_;
  std::optional<Ed25519PublicKey> enrolled_;
  std::optional<std::string> state_file_;
  std::string state_problem_;
  mutable std::mutex saving_;
  std::string saved_text_;    // what the file holds now
  std::string save_problem_;  // why the last save failed
  bool saving_stopped_ = false;
  // The saved controls every pricing side enforces, and the price changes
  // the service settled (for the cooldown and the daily cap).
  // The USD/day bounds are checked at the demo's fixed rates.
  std::shared_ptr<PolicyLimits> limits_ = [] {
    auto limits = std::make_shared<PolicyLimits>();
    limits->usd_per_coin = demo_usd_per_coin();
    return limits;
  }();

 public:
  FakeService service;
  FakeCheckinService checkins;
  FakeSessionStartService sign_ins;
  FakeControllerService controllers;
  FakeProviderProofService rig_proofs;
  // The signed listing snapshot of a Refresh, read from `mrr`.
  FakeContextService listings;
  // The pricing half, each side for the session the sign-in granted and
  // the observation `listings` issued: one economics head per rig, premium
  // receipts for any scope, Review's "price" recommendation (the
  // candidate above, naming the rig's economics head), and Apply's permit
  // chain on the same paths. An automatic cycle's cohort challenges are
  // answered by `shared_pricing` at the same candidate.
  FakeEconomicsService economics;
  FakePremiumService premium;
  FakePricingService pricing;
  FakeSharedPricing shared_pricing;
  FakeListingService listing_updates;
  ScriptedWebSocketPeer live_feed;
};

}  // namespace bw::testing
