// A shared-rate cohort from its one signed Review to every member's listing:
// the Review's challenge and recommendation go to the pricing service once
// for the whole cohort; each later step prices one member through its own
// permit chain and exactly one /rig/batch at the identical price text,
// target member first, and the last member settles the cycle.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/presentation/history_view.h"
#include "app/presentation/profile_history_source.h"
#include "app/pricing/apply/apply_admission.h"
#include "app/pricing/automatic/automatic_cycle.h"
#include "app/pricing/automatic/cycle_apply.h"
#include "app/pricing/cohort/cohort_member_apply.h"
#include "app/pricing/cohort/cohort_quote.h"
#include "app/pricing/cycle_records/cycle_codes.h"
#include "app/pricing/review/tick_pricing_state.h"
#include "app/tests/pricing/automatic/listing_road_fixture.h"
#include "app/tests/pricing/cohort/shared_cohort_fixture.h"
#include "client/service/service_api.h"
#include "core/tests/listing/listing_fixtures.h"
#include "profile/operations/send_pacing/paced_sends.h"
#include "testing/fake_clock.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/fake_service/listing_script.h"

namespace bw {
namespace {

using cohort_test::kCadence;
using cohort_test::kNow;

class SharedCohortRoad : public automatic_test::ListingRoadProfile<cohort_test::SharedCohortProfile> {
 protected:
  void SetUp() override {
    ListingRoadProfile::SetUp();
    // The credentials the cohort's permits are made for.
    open_owner_mrr({"7", "9"}, std::nullopt);

    // The listing-update exchanges of the Apply road go to a listing
    // service of their own, under the same session and service key.
    open_listing_service(service_binding(context_for("7")));
    open_marketplace_access(owner_credentials(), [this](std::uint64_t seconds) { advance(seconds); });

    member_road_.emplace(*this, handle(), &*session_, *access_, journal_binding_);
    apply_member_ = &*member_road_;
  }

  // The worker's member road, with the fake listing service told before each
  // member to echo its shared reference.
  struct EchoingRoad : CohortMemberRoad {
    EchoingRoad(SharedCohortRoad& owner, ProfileHandle& handle, RecoverySession* session,
                const MarketplaceAccess& access, std::optional<NonceStoreBinding> journal_binding)
        : CohortMemberRoad(handle, session, access, std::move(journal_binding)), test(owner) {}

    PricingStepResult<CohortMemberExecution> apply_member(const CohortMemberPermit& permit) override {
      // The fake listing service echoes the shared reference in its
      // challenge reply only; the service carries it on through the
      // recommendation and the permit.
      const Json echoed{{"recommendation_id", permit.shared.recommendation_id},
                        {"recommendation_digest", permit.shared.recommendation_digest},
                        {"cohort_digest", permit.shared.cohort_digest}};
      test.listing_service_->fail_next("pricing_recommend",
                                       testing::ServiceFault::change_member("shared_pricing", echoed));
      test.listing_service_->fail_next("pricing_permit",
                                       testing::ServiceFault::change_member("shared_pricing", echoed));
      test.applied_.push_back(permit.rig_id);
      return CohortMemberRoad::apply_member(permit);
    }

    SharedCohortRoad& test;
  };

  AutomaticCycleEnvironment cycle_environment() {
    AutomaticCycleEnvironment env;
    env.review = ReviewProfile::environment();
    cycle_account_.context = [this](const std::string& rig, const std::string&, std::uint64_t) {
      return std::optional<PreparedPricingContext>(member_context(rig));
    };
    cycle_account_.client = [this] { return client_.get(); };
    cycle_account_.listing = [this](const std::string& rig, const std::string&) {
      return std::optional<ListingSnapshot>(listing(rig));
    };
    env.review.session = &cycle_account_;
    env.shared_review.session = &cycle_account_;
    env.shared_review.clock = &worker_clock_;
    env.shared_review.random = &random_;
    env.pacing_clock = &pacing_clock_;
    apply_parts_ = CycleApplyParts{environment(), {}, {}, &cycle_account_};
    add_single_rig_road(
        *apply_parts_, [this](const std::string& rig) { return member_context(rig); },
        [this](const std::string& rig) { return listing(rig); }, owner_credentials());
    road_ = CycleRoad(nullptr, &*apply_parts_, nullptr);
    env.road = &road_;
    return env;
  }

  ListingSnapshot listing(const std::string& rig) override {
    ListingSnapshot snapshot = testing_listing::sample_snapshot();
    snapshot.rig_id = std::stoull(rig);
    snapshot.autoprice = false;
    snapshot.advertised_capacity = "100.5";
    // A rig listed for another algorithm shares no rate with the others.
    if (apart_.count(rig) != 0) snapshot.algorithm = "scrypt";
    if (at_common_.count(rig) != 0) snapshot.price = kCommonRate;
    return snapshot;
  }

  // The fake service's common candidate for the cohort.
  static constexpr const char* kCommonRate = "0.00012";

  // These rigs are listed at the common rate already, on MRR and in their
  // held listings.
  void list_at_common_rate(const std::set<std::string>& rigs) {
    at_common_ = rigs;
    for (const std::string& rig : rigs) list_rig(rig, std::string(kCommonRate));
  }

  void advance(std::uint64_t seconds) {
    advance_road_clocks(seconds);
  }

  std::vector<std::string> batch_bodies() const {
    std::vector<std::string> out;
    for (const auto& r : mrr_->requests()) {
      if (r.target.find("/rig/batch") != std::string::npos) out.push_back(r.body);
    }
    return out;
  }

  std::size_t count(const testing::FakeService& service, const std::string& operation) const {
    std::size_t n = 0;
    for (const auto& e : service.log()) n += e.operation == operation && e.rejection.empty() ? 1u : 0u;
    return n;
  }

  // What both services and MRR saw, for a failed step.
  std::string trail() const {
    std::string text = " applied " + std::to_string(applied_.size());
    for (const auto& e : listing_service_->log()) text += " | " + e.operation + " " + std::to_string(e.status) + " " + e.rejection;
    for (const auto& r : mrr_->requests()) text += " | mrr " + r.target;
    return text;
  }

  // The cohort's two steps: the first writes the target member, the second
  // (after the nonce store's send pacing) the other, and closes the cycle as
  // applied. `cohort` is the stored cohort as read after the first step.
  void run_cohort_to_close(std::string& id, std::optional<CycleCohort>& cohort) {
    auto first = run_automatic_cycle(handle(), cycle_environment());
    ASSERT_TRUE(first.ok()) << first.error().message << trail();
    ASSERT_TRUE(first->has_value());
    // Each step names the write it settled before the cycle's own words.
    EXPECT_EQ(**first,
              "Automatic pricing wrote and settled rig 7 at 0.00012 BTC. Automatic shared pricing completed 1/2 "
              "members; the next member remains queued.");
    id = head().active_cycle_id.value_or("");
    ASSERT_FALSE(id.empty());
    auto stored = load_cycle_cohort(handle(), id);
    ASSERT_TRUE(stored.ok() && stored->has_value());
    cohort = std::move(**stored);
    EXPECT_EQ(batch_bodies().size(), 1u);

    // The send pacing of the nonce store holds the next write back for a
    // while; the ticks meanwhile find nothing to do.
    advance(40);
    auto second = run_automatic_cycle(handle(), cycle_environment());
    ASSERT_TRUE(second.ok()) << second.error().message << trail();
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ(**second,
              "Automatic pricing wrote and settled rig 9 at 0.00012 BTC. Automatic shared pricing settled every member "
              "at the same configured rate.");
    EXPECT_FALSE(head().active_cycle_id.has_value());
    const AutomationCycle closed = cycle(id);
    ASSERT_TRUE(closed.terminal.has_value());
    EXPECT_EQ(closed.terminal->outcome, CycleOutcome::Applied);
  }

  std::vector<std::string> applied_;
  std::optional<EchoingRoad> member_road_;
  std::optional<CycleApplyParts> apply_parts_;
  CycleRoad road_;
  std::set<std::string> apart_;
  std::set<std::string> at_common_;
  std::unique_ptr<testing::FakePricingService> single_;
  testing::ScriptedPricingAccount cycle_account_;

  // Rig 7 reviewed alone: the shared fake answers cohorts only, so the
  // single-rig pricing responders are installed again, quoting rig 7's
  // synchronized economics.
  void review_alone() {
    apart_ = {"9"};
    const PreparedPricingContext base = context_for("7");
    testing::PricingScenario scenario;
    scenario.session.account_id = base.account_id;
    scenario.session.client_id = base.client_id;
    scenario.session.session_id = base.session_id;
    scenario.session.activation_epoch = base.activation_epoch;
    scenario.session.startup_nonce = base.startup_nonce;
    scenario.session.grant_id = base.grant_id;
    scenario.session.provider = "miningrigrentals";
    scenario.session.provider_userid = base.provider_userid;
    const economics::ServerHead head = load_owner_economics(handle(), "7").value().value().server.value();
    scenario.economics.economics_reference = head.economics_reference.value_or("");
    scenario.economics.effective_settings_digest = head.effective_settings_digest.value_or("");
    scenario.economics.commercial_policy_digest = head.commercial_policy_digest.value_or("");
    single_ = std::make_unique<testing::FakePricingService>(*service_, scenario);
  }
};

TEST_F(SharedCohortRoad, TheCycleReviewsTheCohortOnceThenWritesOneMemberPerStep) {
  // The fake pricing service leaves out the purpose the service names its
  // shared recommendation with; the store binds each permit to it.
  service_->fail_next("pricing_recommend",
                      testing::ServiceFault::change_member("purpose", "shared_cohort_pricing_recommendation_v2"));
  std::string id;
  std::optional<CycleCohort> cohort;
  ASSERT_NO_FATAL_FAILURE(run_cohort_to_close(id, cohort));
  const std::string common = cohort->reply.at("common_candidate").get<std::string>();

  // One challenge and one recommendation for the cohort; then the target
  // member and the other, each with its own permit and one write at the
  // common candidate byte for byte.
  EXPECT_EQ(count(*service_, "pricing_challenge"), 1u);
  EXPECT_EQ(count(*service_, "pricing_recommend"), 1u);
  EXPECT_EQ(applied_, (std::vector<std::string>{"7", "9"}));
  EXPECT_EQ(count(*listing_service_, "pricing_permit"), 2u);
  EXPECT_EQ(count(*listing_service_, "pricing_settle"), 2u);
  const std::vector<std::string> bodies = batch_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  for (const std::string& body : bodies) {
    EXPECT_NE(body.find("\"" + common + "\""), std::string::npos) << body;
  }
  EXPECT_EQ(mrr_->rig("7")->at("price").at("BTC").at("price"), common);
  EXPECT_EQ(mrr_->rig("9")->at("price").at("BTC").at("price"), common);

  auto results = load_cycle_results(handle(), id);
  ASSERT_TRUE(results.ok());
  ASSERT_EQ(results->size(), 2u);
  for (const AutomationResult& r : *results) {
    ASSERT_TRUE(r.resolution.has_value());
    EXPECT_EQ(r.resolution->outcome, ResultOutcome::Applied);
  }
}

// The service's signed recommendation names a member twice. Verification
// keeps the last (the signed value), and every later reader of the stored
// reply reads it by the same rules, so the cycle goes on to its close
// instead of breaking on the bytes it accepted.
TEST_F(SharedCohortRoad, ARecommendationWithARepeatedMemberIsReadAsVerifiedToTheClose) {
  service_->fail_next("pricing_recommend", testing::ServiceFault::repeat_member(
                                               "purpose", "shared_cohort_pricing_recommendation_v2"));
  std::string id;
  std::optional<CycleCohort> cohort;
  ASSERT_NO_FATAL_FAILURE(run_cohort_to_close(id, cohort));
  EXPECT_NE(cohort->reply_document.find("\"purpose\":\"an earlier copy\""), std::string::npos);
  EXPECT_EQ(cohort->reply.at("purpose"), "shared_cohort_pricing_recommendation_v2");
}

// The marketplace's own pacing: each member's identity probe goes through
// the nonce store, so the second member's probe waits behind the first
// member's readback, and the step waits it out on the worker's time.
class PacedSharedCohortRoad : public SharedCohortRoad {
 protected:
  void SetUp() override {
    SharedCohortRoad::SetUp();
    identity_check_ = [this](const std::string&) -> StorageResult<bool> {
      auto send = reserve_identity_probe_send(handle(), nonce_store_path(), owner_credentials(), nonce_services());
      if (!send) return Err{send.error()};
      return identity_valid_;
    };
    pacing_wait_ = bw::testing::scripted_pacing_wait([this](std::uint64_t seconds) {
      waited_ += seconds;
      advance(seconds);
      return true;
    });
  }

  HistoryRow latest_history_row() {
    auto latest = load_latest_automation_history(handle());
    EXPECT_TRUE(latest.ok() && latest->has_value());
    if (!latest.ok() || !latest->has_value()) return {};
    const AutomationHistoryEntry& entry = **latest;
    return format_cycle_block(AutomationHistoryRow{static_cast<std::int64_t>(entry.history_id), entry.cycle_id,
                                                   entry.outcome, static_cast<std::int64_t>(entry.terminal_at),
                                                   entry.detail_code});
  }

  std::string step_text() {
    auto stepped = run_automatic_cycle(handle(), cycle_environment());
    EXPECT_TRUE(stepped.ok()) << (stepped.ok() ? "" : stepped.error().message) << trail();
    if (!stepped.ok() || !stepped->has_value()) return {};
    return **stepped;
  }

  std::uint64_t waited_ = 0;
};

TEST_F(PacedSharedCohortRoad, OneQuoteWritesEveryMemberAtTheCommonRateWithinTheCycle) {
  service_->fail_next("pricing_recommend",
                      testing::ServiceFault::change_member("purpose", "shared_cohort_pricing_recommendation_v2"));
  EXPECT_EQ(step_text(),
            "Automatic pricing wrote and settled rig 7 at 0.00012 BTC. Automatic shared pricing completed 1/2 members; "
            "the next member remains queued.");
  const std::string id = head().active_cycle_id.value_or("");
  ASSERT_FALSE(id.empty());
  const std::string common = load_cycle_cohort(handle(), id).value()->reply.at("common_candidate").get<std::string>();
  // Between its members the cycle is open to the tick: resumed, with no
  // rig list for a renewal of the authority its quote was made under.
  auto picture = read_tick_pricing_state(handle(), TickPricingInputs{false, true, &worker_clock_});
  ASSERT_TRUE(picture.ok());
  EXPECT_TRUE(picture->open_cycle_resumable);
  EXPECT_TRUE(picture->cycle_step_due);
  EXPECT_FALSE(picture->scope_rig_ids.has_value());

  // The very next step: the second member's probe is held behind the first
  // member's readback; the step waits that out and writes it from the same
  // quote.
  advance(1);
  EXPECT_EQ(step_text(),
            "Automatic pricing wrote and settled rig 9 at 0.00012 BTC. Automatic shared pricing settled every member "
            "at the same configured rate.");
  EXPECT_GT(waited_, 0u);
  EXPECT_FALSE(head().active_cycle_id.has_value());
  EXPECT_EQ(count(*service_, "pricing_recommend"), 1u);
  EXPECT_EQ(applied_, (std::vector<std::string>{"7", "9"}));
  EXPECT_EQ(mrr_->rig("7")->at("price").at("BTC").at("price"), common);
  EXPECT_EQ(mrr_->rig("9")->at("price").at("BTC").at("price"), common);

  // History shows the cycle completed, not held.
  const HistoryRow row = latest_history_row();
  EXPECT_EQ(row.state, "Cycle completed");
  EXPECT_EQ(row.detail.rfind("Local cycle outcome: the shared rate settled for every rig.", 0), 0u) << row.detail;
}

TEST_F(PacedSharedCohortRoad, AMemberRefusedMidCycleKeepsTheWrittenOneAndQueuesTheRestForAFreshQuote) {
  service_->fail_next("pricing_recommend",
                      testing::ServiceFault::change_member("purpose", "shared_cohort_pricing_recommendation_v2"));
  EXPECT_EQ(step_text(),
            "Automatic pricing wrote and settled rig 7 at 0.00012 BTC. Automatic shared pricing completed 1/2 members; "
            "the next member remains queued.");
  const std::string id = head().active_cycle_id.value_or("");
  const std::string common = load_cycle_cohort(handle(), id).value()->reply.at("common_candidate").get<std::string>();

  // The second member's identity no longer validates: nothing of it is
  // sent, the first member's price stays, and the cycle closes as partial.
  identity_valid_ = false;
  advance(1);
  // The closing's hold is the second member's: the first one's write is named.
  EXPECT_EQ(step_text(), std::string(kSharedHeldPrefix) + std::string(kSharedIdentityFailedText) +
                             " Rig 7 was written and settled at 0.00012 BTC in this cycle.");
  EXPECT_FALSE(head().active_cycle_id.has_value());
  const AutomationCycle closed = cycle(id);
  ASSERT_TRUE(closed.terminal.has_value());
  EXPECT_EQ(closed.terminal->detail, kSharedRatePartialDetail);
  EXPECT_EQ(closed.held_code, std::optional<std::string>(std::string(kSharedMemberQueuedCode)));
  EXPECT_EQ(applied_, (std::vector<std::string>{"7"}));
  EXPECT_EQ(batch_bodies().size(), 1u);
  EXPECT_EQ(mrr_->rig("7")->at("price").at("BTC").at("price"), common);
  const HistoryRow row = latest_history_row();
  EXPECT_EQ(row.state, "Held");
  EXPECT_EQ(row.detail.rfind("Local cycle outcome: the shared rate settled for some rigs; the others wait for a fresh recommendation.", 0), 0u) << row.detail;

  // The next cycle continues the cohort with its queued member, under one
  // fresh quote for the whole cohort.
  identity_valid_ = true;
  advance(40);
  service_->fail_next("pricing_recommend",
                      testing::ServiceFault::change_member("purpose", "shared_cohort_pricing_recommendation_v2"));
  EXPECT_EQ(step_text(),
            "Automatic pricing wrote and settled rig 9 at 0.00012 BTC. Automatic shared pricing completed 1/2 members; "
            "the next member remains queued.");
  EXPECT_EQ(count(*service_, "pricing_recommend"), 2u);
  EXPECT_EQ(applied_, (std::vector<std::string>{"7", "9"}));
}

// The owner stops automatic pricing between the two members: the written
// member's price stays, nothing more is sent, and the cycle closes as the
// partial shared rate it is, never as stopped before any write.
TEST_F(PacedSharedCohortRoad, AStopBetweenMembersClosesAsPartialWithTheWrittenMember) {
  service_->fail_next("pricing_recommend",
                      testing::ServiceFault::change_member("purpose", "shared_cohort_pricing_recommendation_v2"));
  EXPECT_EQ(step_text(),
            "Automatic pricing wrote and settled rig 7 at 0.00012 BTC. Automatic shared pricing completed 1/2 members; "
            "the next member remains queued.");
  const std::string id = head().active_cycle_id.value_or("");
  ASSERT_FALSE(id.empty());
  const std::string common = load_cycle_cohort(handle(), id).value()->reply.at("common_candidate").get<std::string>();

  const std::atomic<bool> stopped{true};
  AutomaticCycleEnvironment env = cycle_environment();
  env.stop_requested = &stopped;
  advance(1);
  auto closed_step = run_automatic_cycle(handle(), env);
  ASSERT_TRUE(closed_step.ok()) << closed_step.error().message << trail();
  ASSERT_TRUE(closed_step->has_value());
  EXPECT_EQ(**closed_step, kStoppedAfterWriteSentence);

  EXPECT_FALSE(head().active_cycle_id.has_value());
  const AutomationCycle closed = cycle(id);
  ASSERT_TRUE(closed.terminal.has_value());
  EXPECT_EQ(closed.terminal->outcome, CycleOutcome::Held);
  EXPECT_EQ(closed.terminal->detail, kSharedRatePartialDetail);
  EXPECT_EQ(closed.held_code, std::optional<std::string>(std::string(kSharedMemberQueuedCode)));
  EXPECT_EQ(applied_, (std::vector<std::string>{"7"}));
  EXPECT_EQ(batch_bodies().size(), 1u);
  EXPECT_EQ(mrr_->rig("7")->at("price").at("BTC").at("price"), common);
  EXPECT_NE(mrr_->rig("9")->at("price").at("BTC").at("price"), common);

  const HistoryRow row = latest_history_row();
  EXPECT_EQ(row.state, "Held");
  EXPECT_EQ(row.detail.find("stopped before any price was sent"), std::string::npos) << row.detail;

  // History read from the profile alone names the written rig in the
  // cycle's row, and its price change says it was the shared rate, per the
  // unit the execution recorded.
  ProfileHistorySource source(handle());
  HistoryState history;
  ASSERT_TRUE(build_history_rows(history, source).ok());
  ASSERT_FALSE(history.automation_rows.empty());
  EXPECT_NE(history.automation_rows[0].detail.find("Rig 7 was written and settled"), std::string::npos)
      << history.automation_rows[0].detail;
  std::vector<HistoryRow> changes;
  for (const HistoryRow& row_shown : history.price_rows) {
    if (row_shown.key.starts_with("exec:")) changes.push_back(row_shown);
  }
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].rig_id, "7");
  EXPECT_EQ(changes[0].detail.rfind("Automatic pricing (shared rate of 2 rigs): ", 0), 0u) << changes[0].detail;
  EXPECT_EQ(changes[0].new_price, common);
  EXPECT_FALSE(changes[0].price_unit.empty());
  EXPECT_EQ(changes[0].price_unit, listing("7").price_unit);
}

// MRR refuses the first member's write with its own reason: the cohort's
// line says so after its own words, and the write is not sent again.
TEST_F(PacedSharedCohortRoad, ARefusedMembersReasonEndsTheCohortsLine) {
  service_->fail_next("pricing_recommend",
                      testing::ServiceFault::change_member("purpose", "shared_cohort_pricing_recommendation_v2"));
  bw::testing::FakeMrrModes modes;
  modes.refuse_batch_item = "Price below the minimum for this algorithm.";
  mrr_->set_modes(modes);
  const std::string line = step_text();
  const std::string clause = " MiningRigRentals said: Price below the minimum for this algorithm. Nothing was resent.";
  ASSERT_GT(line.size(), clause.size()) << line;
  EXPECT_EQ(line.substr(line.size() - clause.size()), clause) << line;
  EXPECT_EQ(batch_bodies().size(), 1u);
  EXPECT_EQ(mrr_->writes_applied(), 0u);
}

// A member already listed at the common rate is settled without a write,
// and the member that needs the change is written in the same step: one
// step settles the cycle whichever member is the target, and History lists
// no change from a price to itself.
struct AtRateCase {
  const char* name;
  std::set<std::string> at_rate;
  std::vector<std::string> written;
  const char* clause;
};

class SharedCohortAtRate : public SharedCohortRoad, public ::testing::WithParamInterface<AtRateCase> {};

TEST_P(SharedCohortAtRate, AMemberAtTheCommonRateIsSettledWithoutAWrite) {
  const AtRateCase& c = GetParam();
  list_at_common_rate(c.at_rate);
  service_->fail_next("pricing_recommend",
                      testing::ServiceFault::change_member("purpose", "shared_cohort_pricing_recommendation_v2"));
  auto stepped = run_automatic_cycle(handle(), cycle_environment());
  ASSERT_TRUE(stepped.ok()) << stepped.error().message << trail();
  ASSERT_TRUE(stepped->has_value());
  // The member written is named first; none when nothing was written.
  const std::string written = c.written.empty() ? std::string()
                                                : "Automatic pricing wrote and settled rig " + c.written.front() +
                                                      " at " + kCommonRate + " BTC. ";
  EXPECT_EQ(**stepped, written + std::string(kSharedSettledSentence) + c.clause);

  EXPECT_EQ(applied_, c.written);
  EXPECT_EQ(batch_bodies().size(), c.written.size());
  EXPECT_EQ(count(*listing_service_, "pricing_permit"), c.written.size());
  for (const std::string rig : {"7", "9"}) {
    EXPECT_EQ(mrr_->rig(rig)->at("price").at("BTC").at("price"), kCommonRate) << rig;
  }
  EXPECT_FALSE(head().active_cycle_id.has_value());
  auto latest = load_latest_automation_history(handle());
  ASSERT_TRUE(latest.ok() && latest->has_value());
  EXPECT_EQ((*latest)->outcome, CycleOutcome::Applied);
  EXPECT_EQ((*latest)->detail_code, "cycle_shared_rate_settled");

  ProfileHistorySource source(handle());
  HistoryState history;
  ASSERT_TRUE(build_history_rows(history, source).ok());
  std::vector<std::string> changed;
  for (const HistoryRow& row : history.price_rows) {
    if (!row.key.starts_with("exec:")) continue;
    changed.push_back(row.rig_id);
    EXPECT_NE(row.previous_price, row.new_price) << row.detail;
  }
  EXPECT_EQ(changed, c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedCohortAtRate,
    ::testing::Values(
        AtRateCase{"TargetAtRate", {"7"}, {"9"}, " Rig 7 already listed the shared rate, so nothing was written for it."},
        AtRateCase{"OtherAtRate", {"9"}, {"7"}, " Rig 9 already listed the shared rate, so nothing was written for it."},
        AtRateCase{"BothAtRate",
                   {"7", "9"},
                   {},
                   " Rigs 7 and 9 already listed the shared rate, so nothing was written for them."}),
    [](const ::testing::TestParamInfo<AtRateCase>& param) { return std::string(param.param.name); });

TEST_F(SharedCohortRoad, ARigWithoutACohortIsAppliedAloneWithItsResultRow) {
  review_alone();
  auto applied = run_automatic_cycle(handle(), cycle_environment());
  ASSERT_TRUE(applied.ok()) << applied.error().message << trail();
  ASSERT_TRUE(applied->has_value());
  EXPECT_EQ(**applied,
            "Automatic pricing wrote and settled rig 7 at 0.00012 BTC. Automatic pricing applied and settled one rig.");
  EXPECT_FALSE(head().active_cycle_id.has_value());
  ASSERT_EQ(batch_bodies().size(), 1u);
  EXPECT_TRUE(applied_.empty());  // no cohort member was priced
  EXPECT_EQ(count(*listing_service_, "pricing_permit"), 1u);
  EXPECT_EQ(count(*listing_service_, "pricing_settle"), 1u);
}

TEST_F(SharedCohortRoad, AnExpiredAutomaticRecommendationIsHeldWithoutAFreshReview) {
  review_alone();
  AutomaticCycleEnvironment env = cycle_environment();
  // The Apply road is not there on the first step: the priced cycle stays open.
  const CycleRoad unapplied;
  env.road = &unapplied;
  auto reviewed = run_automatic_cycle(handle(), env);
  ASSERT_TRUE(reviewed.ok()) << reviewed.error().message;
  ASSERT_TRUE(head().active_cycle_id.has_value());
  const std::size_t recommends = count(*service_, "pricing_recommend");

  advance(600);  // long past the recommendation's expiry
  env.road = &road_;
  auto held = run_automatic_cycle(handle(), env);
  ASSERT_TRUE(held.ok()) << held.error().message << trail();
  ASSERT_TRUE(held->has_value());
  EXPECT_EQ(**held, "Automatic pricing held: " + std::string(kAutomaticReplyExpiredText));
  EXPECT_FALSE(head().active_cycle_id.has_value());
  EXPECT_EQ(count(*service_, "pricing_recommend"), recommends);
  EXPECT_TRUE(batch_bodies().empty());
  EXPECT_TRUE(listing_service_->log().empty());
}

}  // namespace
}  // namespace bw
