// The pricing controller's policy save, Turn On and Stop on a real profile,
// and its view rules: the selected rigs and the Review state.

#include "app/pricing/pricing_controller.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/pricing/pricing_requests.h"
#include "core/tests/pricing/pricing_fixture.h"
#include "profile/documents/automation_policy.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/tests/operations/side/side_operations_fixture.h"
#include "testing/fake_random.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

using side_ops_test::profile_kind;
using side_ops_test::storage_kind;

// Passed to the calls that take a time, so a stored due time can be compared with it exactly.
constexpr std::uint64_t kControllerNow = 1'800'000'000;

// The amounts are written canonically, with no spare zeros; a case below turns one into "1.50" to
// have it refused.
PolicyBoundInput bound(std::string rig, std::string currency = "BTC") {
  return PolicyBoundInput{std::move(rig), "1.5", "9", true, std::move(currency)};
}

// Each test gets a fresh profile handle for account-1 and an empty view. The calls report in two
// ways: the returned status tells whether the call failed, and the view's text tells what was done
// or why nothing was.
class PricingController : public side_ops_test::SideOperations {
 protected:
  void SetUp() override {
    side_ops_test::SideOperations::SetUp();
    // Made only after the base set-up has run, which is why the handle is held as an optional.
    handle_.emplace(make_handle("https://velmorant.com/brackenway", "account-1"));
  }

  ProfileHandle& handle() { return *handle_; }
  // Read anew on each call, since every write moves it on. The base class is named because this
  // method hides the base's version that takes a handle.
  std::uint64_t generation() { return SideOperations::generation(*handle_); }
  // The revision belongs to the automation head and is separate from the profile's generation;
  // Turn On is given both.
  std::uint64_t revision() { return load_automation_head(handle()).value().revision; }

  // Gives an input that saves as it stands, with one bound for each rig. The generation is read
  // here, so an input built before another write is out of date by the time it is saved.
  PricingPolicyInput input(std::vector<std::string> rigs) {
    PricingPolicyInput in;
    in.cooldown_seconds = 600;
    in.max_step_percent = "10";
    in.rig_ids = rigs;
    in.cadence_seconds = 900;
    in.minimum_rental_hours = 3;
    in.strategy = 1;
    for (const std::string& rig : rigs) in.bounds.push_back(bound(rig));
    in.generation = generation();
    return in;
  }

  StorageStatus save(const PricingPolicyInput& in) {
    // The input's own rigs also serve as the list of eligible rigs. A test that needs the two to
    // differ calls the save directly.
    return save_pricing_policy(view_, handle(), kControllerNow, in, in.rig_ids);
  }

  std::optional<AutomationPolicy> saved() { return load_current_automation_policy(handle()).value(); }

  std::optional<ProfileHandle> handle_;
  PricingControllerView view_;
};

TEST_F(PricingController, ASavedPolicyHoldsItsRigsInNumericOrderAndItsBoundsSorted) {
  PricingPolicyInput in = input({"70", "7"});
  // Given out of order on purpose. They are stored by rig and then by currency: 7 ETH, 70 BTC, 70
  // LTC.
  in.bounds = {bound("70", "LTC"), bound("7", "ETH"), bound("70", "BTC")};
  ASSERT_TRUE(save(in).ok());
  EXPECT_EQ(view_.status_text,
            "Pricing policy controls were saved locally. Run Review to obtain a new exact signed "
            "candidate.");
  const auto policy = saved();
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->members, (std::vector<std::string>{"7", "70"}));
  ASSERT_EQ(policy->bounds.size(), 3u);
  EXPECT_EQ(policy->bounds[0].rig_id, "7");
  EXPECT_EQ(policy->bounds[1].currency, PricingCurrency::BTC);
  EXPECT_EQ(policy->bounds[2].currency, PricingCurrency::LTC);
  EXPECT_TRUE(is_intact_usd_day_policy(*policy));

  // A second save names the first as its predecessor.
  ASSERT_TRUE(save(input({"7"})).ok());
  // The link is the first policy's digest, so saved policies form a chain from the newest back.
  EXPECT_EQ(saved()->predecessor, policy->policy_digest);
}

TEST_F(PricingController, EachBadInputIsRefusedAndNothingIsSaved) {
  struct Case {
    const char* name;
    void (*change)(PricingPolicyInput&);
  };
  // Each change is made to a fresh input for rig 7 that would otherwise be saved, so the refusal
  // comes from what the case alters.
  const Case cases[] = {
      {"leading zero", [](PricingPolicyInput& in) { in.rig_ids = {{"12", "012"}}; }},
      {"rig twice", [](PricingPolicyInput& in) { in.rig_ids = {{"7", "7"}}; }},
      {"six bounds for one rig",
       [](PricingPolicyInput& in) {
         // The input already has a BTC bound, so these five make six. With five known currencies,
         // a sixth bound has to repeat one.
         for (const char* c : {"LTC", "ETH", "DOGE", "BCH", "BTC"}) in.bounds.push_back(bound("7", c));
       }},
      {"one currency bounded twice", [](PricingPolicyInput& in) { in.bounds.push_back(bound("7")); }},
      {"bound outside the scope", [](PricingPolicyInput& in) { in.bounds = {bound("8")}; }},
      {"bound amount not canonical", [](PricingPolicyInput& in) { in.bounds[0].minimum_usd_day = "1.50"; }},
      {"minimum rental of 2 h", [](PricingPolicyInput& in) { in.minimum_rental_hours = 2; }},
      {"maximum below minimum",
       [](PricingPolicyInput& in) {
         // Both values are set because the fault lies between them: a maximum of 4 hours is below
         // a minimum of 6.
         in.minimum_rental_hours = 6;
         in.maximum_rental_hours = 4;
       }},
      {"step over 100", [](PricingPolicyInput& in) { in.max_step_percent = "100.1"; }},
      {"step 1e2", [](PricingPolicyInput& in) { in.max_step_percent = "1e2"; }},
      {"step 01", [](PricingPolicyInput& in) { in.max_step_percent = "01"; }},
      {"cadence 0", [](PricingPolicyInput& in) { in.cadence_seconds = 0; }},
      {"empty scope", [](PricingPolicyInput& in) {
         // An empty list is not the same as no list: leaving the rigs out asks for every eligible
         // rig, while an empty scope is an error. The bounds go too, so that none is left outside
         // the scope.
         in.rig_ids = std::vector<std::string>{};
         in.bounds.clear();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PricingPolicyInput in = input({"7"});
    c.change(in);
    // A marker text, set before each save, shows that a refused input leaves the view's message
    // alone.
    view_.status_text = "before";
    const StorageStatus status = save(in);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(storage_kind(status), StorageErrorKind::InvalidRequest);
    EXPECT_EQ(view_.status_text, "before");
    EXPECT_FALSE(saved());
  }
  // The edges that pass: a step of exactly 100, five currencies for one rig.
  PricingPolicyInput edge = input({"7"});
  edge.max_step_percent = "100";
  // The starting BTC bound is cleared first, or the loop would bound BTC twice and be refused.
  edge.bounds.clear();
  for (const char* c : {"BTC", "LTC", "ETH", "DOGE", "BCH"}) edge.bounds.push_back(bound("7", c));
  EXPECT_TRUE(save(edge).ok());
}

TEST_F(PricingController, AnAllEligiblePolicyWithoutAnEligibleListIsNotSaved) {
  ASSERT_TRUE(save(input({"7"})).ok());
  const auto before = saved();
  PricingPolicyInput all = input({"9"});
  // Without rig ids the policy covers all eligible rigs, and the save then depends on the list
  // passed separately.
  all.rig_ids.reset();
  // The call succeeds although nothing is saved: a missing list is reported through the view's
  // text and not as an error, so a caller must not take success for a save.
  ASSERT_TRUE(save_pricing_policy(view_, handle(), kControllerNow, all, std::nullopt).ok());
  EXPECT_TRUE(view_.status_text.starts_with("Policy was not saved"));
  // The earlier policy stays current. The same input, with its generation unchanged, is accepted
  // further down, so this attempt did not move the profile on either.
  EXPECT_EQ(saved(), before);

  // With the account's rigs it is saved as an all-eligible scope.
  ASSERT_TRUE(save_pricing_policy(view_, handle(), kControllerNow, all, std::vector<std::string>{"9"}).ok());
  EXPECT_EQ(saved()->scope_kind, AutomationScopeKind::AllEligible);
}

TEST_F(PricingController, AStaleGenerationIsAConflict) {
  PricingPolicyInput in = input({"7"});
  // One ahead of the profile is refused just as one behind would be, because the generation has to
  // match. The conflict is a profile error, unlike the storage errors for bad input.
  in.generation += 1;
  EXPECT_EQ(profile_kind(save(in)), ProfileErrorKind::Conflict);
  EXPECT_FALSE(saved());
}

TEST_F(PricingController, TurnOnComparesTheHeadRevisionStopNeverDoesAndBothSayWhenNothingChanged) {
  // Nothing is left to reconcile on this profile.
  OpenExecutionReconciler* const clear = nullptr;
  // No policy yet: not turned on, nothing written.
  ASSERT_TRUE(turn_on_automatic_pricing(view_, handle(), kControllerNow, generation(), revision(), clear).ok());
  EXPECT_TRUE(view_.status_text.starts_with("Auto was not turned on."));
  EXPECT_FALSE(load_automation_head(handle()).value().enabled);

  ASSERT_TRUE(save(input({"7"})).ok());
  // Kept from before Turn On. The values are still current for the first Turn On and become
  // outdated by it, which the Stop further down relies on.
  const std::uint64_t stale = revision();
  const std::uint64_t stale_generation = generation();
  // A waiting review is put in the view by hand so that its clearing by Turn On can be seen.
  view_.review_state = ReviewState::MarketWait;
  view_.review_wait_seconds = 30;
  ASSERT_TRUE(turn_on_automatic_pricing(view_, handle(), kControllerNow, generation(), stale, clear).ok());
  EXPECT_TRUE(view_.status_text.starts_with("Automatic pricing is On."));
  EXPECT_EQ(view_.review_state, ReviewState::None);
  EXPECT_TRUE(load_automation_head(handle()).value().enabled);
  // Due at the very moment of turning on, so the first cycle does not wait for a cadence to pass.
  EXPECT_EQ(load_automation_head(handle()).value().due_at, kControllerNow);

  // The revision is read again because the first Turn On moved it. With a current one the call
  // succeeds, changes nothing and says so.
  ASSERT_TRUE(turn_on_automatic_pricing(view_, handle(), kControllerNow, generation(), revision(), clear).ok());
  EXPECT_EQ(view_.status_text, "Automatic pricing was already On.");

  // A Stop built from the window's earlier head and generation (automatic
  // cycles move both) stops on that one press.
  ASSERT_NE(stale_generation, generation());
  ASSERT_TRUE(stop_automatic_pricing(view_, handle(), stale_generation, stale).ok());
  EXPECT_TRUE(view_.status_text.starts_with("Automatic pricing was stopped durably."));
  // The stop says what is sent from now on, and that no cycle was running.
  EXPECT_TRUE(view_.status_text.ends_with(
      "no new price write is sent from now on. No automatic cycle was running; earlier price changes are listed in "
      "History."))
      << view_.status_text;
  EXPECT_FALSE(load_automation_head(handle()).value().enabled);
  ASSERT_TRUE(stop_automatic_pricing(view_, handle(), generation(), revision()).ok());
  // Stopping twice is harmless: the second call succeeds and only the text differs.
  EXPECT_EQ(view_.status_text, "Automatic pricing was already stopped. No provider request was sent.");
}

TEST_F(PricingController, WorkLeftToReconcileKeepsTurnOnOff) {
  ASSERT_TRUE(save(input({"7"})).ok());
  // A challenge retained unanswered.
  Binding binding = pricing_test::test_binding("7");
  // The binding must name the profile's own account, since the request is recorded in that
  // profile.
  binding.account_id = "account-1";
  bw::testing::ScriptedRandom random;
  auto challenge = sign_pricing_request(bw::testing::installation_signer(), random, kControllerNow, "pricing_challenge",
                                        binding, pricing_test::challenge_payload(binding), Json::object());
  ASSERT_TRUE(challenge.ok());
  // Recorded and never completed, so it stays pending, and that is the work which holds Turn On
  // back.
  ASSERT_TRUE(record_pricing_request(handle(), generation(), *challenge).ok());
  // No reconciler is passed, so nothing can settle the challenge first. The call still succeeds,
  // and only the text and the head show that pricing stayed off.
  ASSERT_TRUE(turn_on_automatic_pricing(view_, handle(), kControllerNow, generation(), revision(), nullptr).ok());
  EXPECT_TRUE(view_.status_text.starts_with("Auto was not turned on."));
  EXPECT_FALSE(load_automation_head(handle()).value().enabled);
}

TEST_F(PricingController, APolicyWithoutCadenceIsNotTurnedOn) {
  PricingPolicyInput in = input({"7"});
  // An absent cadence may be saved, while a cadence of 0 is refused as bad input. It is Turn On
  // that needs one, as there would be no interval to run at.
  in.cadence_seconds.reset();
  ASSERT_TRUE(save(in).ok());
  ASSERT_TRUE(turn_on_automatic_pricing(view_, handle(), kControllerNow, generation(), revision(), nullptr).ok());
  EXPECT_TRUE(view_.status_text.starts_with("Auto was not turned on."));
}

TEST_F(PricingController, EconomicsAreSavedLocallyOnlyWhenEveryTextIsValid) {
  // Seven texts that pass together. The inputs below copy them and spoil one each: a power of 0,
  // and a fee fraction of 1, which would take everything.
  const OwnerEconomicsInput valid{"1200", "0.12", "1.5", "2", "0.03", "5", "0.0001"};
  OwnerEconomicsInput no_power = valid;
  no_power.power_watts = "0";
  OwnerEconomicsInput whole_fee = valid;
  whole_fee.fee_fraction = "1";
  // The first pair has good values and a rig id with a leading zero, and the other two have a good
  // rig and one bad value. Either half alone is enough for a refusal.
  for (const auto& [rig, input] : {std::pair{"07", valid}, std::pair{"7", no_power},
                                   std::pair{"7", whole_fee}}) {
    SCOPED_TRACE(rig);
    const std::uint64_t before = generation();
    EXPECT_EQ(storage_kind(save_rig_economics(view_, handle(), kControllerNow, rig, input, before)),
              StorageErrorKind::InvalidRequest);
    // An unchanged generation is the proof that the refused save wrote nothing.
    EXPECT_EQ(generation(), before);
  }
  // Valid texts with a generation one too high, so the only thing left to refuse is the mismatch.
  EXPECT_EQ(profile_kind(save_rig_economics(view_, handle(), kControllerNow, "7", valid, generation() + 1)),
            ProfileErrorKind::Conflict);
  const std::uint64_t before = generation();
  ASSERT_TRUE(save_rig_economics(view_, handle(), kControllerNow, "7", valid, before).ok());
  EXPECT_GT(generation(), before);
  EXPECT_TRUE(view_.status_text.starts_with("Owner economics were saved locally."));
  EXPECT_TRUE(view_.status_text.ends_with(" Saved for rig 7.")) << view_.status_text;
}

TEST(PricingControllerView, AMarketWaitCountsDownOneToThreeHundredSeconds) {
  struct Case {
    std::uint64_t retry_after;
    std::uint64_t monotonic_now;
    ReviewState state;
    std::uint64_t wait;
  };
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The wait is in seconds and the clock in milliseconds. A wait of 0 is raised to 1, and 1000 is
  // cut to 300, which at 5000 gives a deadline of 305000. In the last case 60 seconds add 60000 to
  // a clock only 10 below its limit. The sum would overflow, so the state becomes Held with no
  // deadline, though the 60 is kept.
  for (const Case& c : {Case{0, 5'000, ReviewState::MarketWait, 1},
                        Case{1000, 5'000, ReviewState::MarketWait, 300},
                        Case{60, kMax - 10, ReviewState::Held, 60}}) {
    SCOPED_TRACE(c.retry_after);
    PricingControllerView view;
    set_review_state(view, ReviewOutcomeKind::MarketWait, c.retry_after, c.monotonic_now);
    EXPECT_EQ(view.review_state, c.state);
    EXPECT_EQ(view.review_wait_seconds, c.wait);
    if (c.state == ReviewState::MarketWait) {
      EXPECT_EQ(view.review_wait_deadline, c.monotonic_now + c.wait * 1000);
    } else {
      EXPECT_FALSE(view.review_wait_deadline);
    }
    // The same view is used again, so a deadline left from the market wait would show here if
    // another outcome did not clear it.
    set_review_state(view, ReviewOutcomeKind::Candidate, 0, c.monotonic_now);
    EXPECT_EQ(view.review_state, ReviewState::Candidate);
    EXPECT_FALSE(view.review_wait_deadline);
  }
}

}  // namespace
}  // namespace bw
