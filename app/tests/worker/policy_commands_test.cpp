// Save Policy and Save Economics through the production worker: the
// window's records reach the open profile's pricing controller, and the
// readiness summary shows what was saved.

#include "app/worker/policy_commands.h"

#include <string>

#include "app/worker/failure_report.h"
#include "production_worker.h"

namespace bw::worker_test {
namespace {

constexpr const char* kPolicySaved =
    "Pricing policy controls were saved locally. Run Review to obtain a new exact signed candidate.";
constexpr const char* kNoEligible =
    "Policy was not saved: choose explicit rig IDs, or refresh authority before creating a new all-eligible scope. "
    "No pricing was enabled.";
constexpr const char* kEconomicsSaved =
    "Owner economics were saved locally. The prior server acknowledgement and any Review are stale until a fresh "
    "signed synchronization.";

// A bound from 4.5 to 12 in USD per listing day. Setting the unit is what puts the bound in force;
// a test that clears it gets a bound that is not enabled.
RigBounds bound(std::string rig, PricingCurrency currency) {
  RigBounds b;
  b.rig_id = std::move(rig);
  b.currency = currency;
  b.minimum = "4.5";
  b.maximum = "12";
  b.bounds_unit = BoundsUnit::UsdPerListingDay;
  return b;
}

// A policy that saves as it stands when `generation` is the profile's current one; the tests
// change single fields of it. Rig 102 is put before 101 in both lists on purpose, so that the
// order in the saved policy shows sorting and not the order sent.
SavePolicy policy(std::uint64_t generation) {
  SavePolicy p;
  p.controls.strategy = AutomationStrategy::Balanced;
  p.controls.cooldown_seconds = 600;
  p.controls.cadence_seconds = 900;
  p.controls.minimum_rental_hours = 3;
  p.controls.maximum_rental_hours = 24;
  p.controls.max_step_percent = "10";
  p.controls.daily_movement_percent = "25";
  p.bounds = {bound("102", PricingCurrency::LTC), bound("101", PricingCurrency::BTC)};
  p.profile_generation = generation;
  p.rig_ids = std::vector<std::string>{"102", "101"};
  return p;
}

// Economics that save as they stand for rig 101. Of the seven amounts after the leading name, the
// first is the power in watts and the fifth the fee fraction, the two that the tests below vary.
SaveEconomics economics(std::uint64_t generation) {
  SaveEconomics e;
  e.economics = OwnerEconomicsWire{"owner-usd-economics-v1", "1200", "0.12", "1.5", "2", "0.03", "5", "0.0001"};
  e.profile_generation = generation;
  e.rig_id = "101";
  return e;
}

class PolicyCommands : public ProductionWorker {
 protected:
  void SetUp() override {
    ProductionWorker::SetUp();
    run(CreateProfile{profile_folder_});
  }
  // A new profile is at 0 and each accepted save adds one. A command must carry the current
  // number, so a test that saves twice builds its second command with 1.
  std::optional<std::uint64_t> generation() const { return worker_.snapshot.profile_generation; }
};

TEST_F(PolicyCommands, ASavedPolicyIsWhatTheWindowSent) {
  run(PricingControl{policy(0)});
  EXPECT_EQ(worker_.snapshot.status_text, kPolicySaved);
  EXPECT_EQ(generation(), std::optional<std::uint64_t>(1));
  const auto& saved = worker_.snapshot.pricing_controls.policy;
  ASSERT_TRUE(saved.has_value());
  // The snapshot holds plain numbers where the command has enums: Balanced is shown as 1, and in
  // the bounds below BTC is 0 and LTC is 1.
  EXPECT_EQ(saved->strategy, 1);
  EXPECT_EQ(saved->cooldown_seconds, std::optional<std::uint64_t>(600));
  EXPECT_EQ(saved->cadence_seconds, std::optional<std::uint64_t>(900));
  EXPECT_EQ(saved->minimum_rental_hours, 3u);
  EXPECT_EQ(saved->maximum_rental_hours, std::optional<std::uint32_t>(24));
  EXPECT_EQ(saved->max_change_percent, std::optional<std::string>("10"));
  EXPECT_EQ(saved->daily_movement_percent, std::optional<std::string>("25"));
  // Sent as 102, 101 and saved in ascending order.
  EXPECT_EQ(saved->scope_rig_ids, (std::vector<std::string>{"101", "102"}));
  ASSERT_TRUE(saved->rig_list.has_value());
  // The bounds in rig order, each with its currency.
  ASSERT_EQ(saved->bounds.size(), 2u);
  EXPECT_EQ(saved->bounds[0].rig_id, "101");
  EXPECT_EQ(saved->bounds[0].currency, 0);
  EXPECT_EQ(saved->bounds[0].minimum, std::optional<std::string>("4.5"));
  EXPECT_EQ(saved->bounds[1].rig_id, "102");
  EXPECT_EQ(saved->bounds[1].currency, 1);
  const std::string first = saved->reference;

  // A second save replaces it at the new generation.
  SavePolicy again = policy(1);
  // Rig 102 already has an LTC bound. A second one in BTC is accepted because a bound is
  // identified by rig and currency together, which makes three bounds.
  again.bounds.push_back(bound("102", PricingCurrency::BTC));
  run(PricingControl{again});
  EXPECT_EQ(generation(), std::optional<std::uint64_t>(2));
  ASSERT_TRUE(worker_.snapshot.pricing_controls.policy.has_value());
  EXPECT_EQ(worker_.snapshot.pricing_controls.policy->bounds.size(), 3u);
  // The reference differs once the policy's content and generation have changed, so it can be
  // compared later to tell whether the saved policy was replaced.
  EXPECT_NE(worker_.snapshot.pricing_controls.policy->reference, first);
  expect_no_stand_in();
}

// Without a rig list the scope is the account's controller leases; with
// none the controller says why nothing was saved, and nothing is.
TEST_F(PolicyCommands, AnAllEligiblePolicyWithoutLeasesSavesNothing) {
  SavePolicy all = policy(0);
  // No list and an empty list mean different things: without one the policy asks for all eligible
  // rigs, while an empty list is refused as an invalid request in the next test.
  all.rig_ids.reset();
  run(PricingControl{all});
  EXPECT_EQ(worker_.snapshot.status_text, kNoEligible);
  EXPECT_EQ(generation(), std::optional<std::uint64_t>(0));
  EXPECT_FALSE(worker_.snapshot.pricing_controls.policy.has_value());
  expect_no_stand_in();
}

TEST_F(PolicyCommands, RefusedPoliciesSaveNothing) {
  // `profile` is compared just when `kind` is Profile, so the other cases leave it at its default.
  // `change` is a plain function pointer, which means the lambdas in the table cannot capture
  // anything.
  struct Case {
    const char* name;
    void (*change)(SavePolicy&);
    StorageErrorKind kind;
    ProfileErrorKind profile = ProfileErrorKind::Missing;
  };
  // Each case makes one change to a policy that would otherwise save. The scope is rigs 101 and
  // 102, so a bound for 103 falls outside it, and a second BTC bound for 101 repeats a pair
  // already there. Generation 5 against the profile's 0 is a conflict, the one case reported as a
  // profile error.
  const Case cases[] = {
      {"stale generation", [](SavePolicy& p) { p.profile_generation = 5; }, StorageErrorKind::Profile,
       ProfileErrorKind::Conflict},
      {"no step cap", [](SavePolicy& p) { p.controls.max_step_percent.reset(); }, StorageErrorKind::InvalidRequest},
      {"bound outside the scope", [](SavePolicy& p) { p.bounds.push_back(bound("103", PricingCurrency::BTC)); },
       StorageErrorKind::InvalidRequest},
      {"one rig and currency twice", [](SavePolicy& p) { p.bounds.push_back(bound("101", PricingCurrency::BTC)); },
       StorageErrorKind::InvalidRequest},
      {"a bound not in force", [](SavePolicy& p) { p.bounds[0].bounds_unit.reset(); },
       StorageErrorKind::InvalidRequest},
      {"empty rig list", [](SavePolicy& p) { p.rig_ids = std::vector<std::string>{}; },
       StorageErrorKind::InvalidRequest},
      {"rig id not canonical", [](SavePolicy& p) { p.rig_ids = std::vector<std::string>{"0101"}; },
       StorageErrorKind::InvalidRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SavePolicy p = policy(0);
    c.change(p);
    auto refused = send(PricingControl{p});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, c.kind);
    if (c.kind == StorageErrorKind::Profile) {
      EXPECT_EQ(refused.error().profile.kind, c.profile);
    }
    // Checked after every case because the next one again sends generation 0; a refusal that moved
    // the number would make the later cases fail for being stale instead.
    EXPECT_EQ(generation(), std::optional<std::uint64_t>(0));
  }
  // The unchanged policy is then accepted at generation 0, so the refusals left nothing behind
  // that blocks a good save.
  run(PricingControl{policy(0)});
  EXPECT_EQ(generation(), std::optional<std::uint64_t>(1));
}

// The worker's report of a refused save speaks of the form, not of paths
// or migration backups, and what was saved before stays as it was.
TEST_F(PolicyCommands, ARefusedSaveSaysWhatToCheckAndKeepsWhatWasSaved) {
  run(PricingControl{policy(0)});
  ASSERT_TRUE(worker_.snapshot.pricing_controls.policy.has_value());
  const std::string saved = worker_.snapshot.pricing_controls.policy->reference;

  SavePolicy inverted = policy(1);
  inverted.bounds[0].minimum = "20";  // above its maximum of 12
  // Kept in a variable because the report needs the command as well as the error: the policy
  // command and the economics command below each get their own sentence about what to check.
  const WorkerCommand policy_command = PricingControl{inverted};
  auto refused = send(policy_command);
  ASSERT_FALSE(refused);
  report_failed_command(*dispatcher_, worker_, policy_command, refused.error());
  EXPECT_EQ(worker_.snapshot.status_text,
            "Pricing policy was not saved: check the rig IDs (each once) and give each listed rig at most one USD/day "
            "bound per currency, with the minimum not above the maximum; movement percentages must be 0\u2013100 and "
            "rental hours at least 3. Nothing was changed.");
  EXPECT_EQ(worker_.snapshot.profile_status, status_byte(S::Open));
  EXPECT_EQ(generation(), std::optional<std::uint64_t>(1));
  ASSERT_TRUE(worker_.snapshot.pricing_controls.policy.has_value());
  // An unchanged reference shows that the earlier policy is still the saved one, not a new copy
  // with similar content.
  EXPECT_EQ(worker_.snapshot.pricing_controls.policy->reference, saved);
  EXPECT_EQ(worker_.snapshot.pricing_controls.policy->bounds[0].minimum, std::optional<std::string>("4.5"));

  // Built with generation 1, which is still current after the refused policy, so it is the zero
  // power that gets this save refused and not a stale number.
  SaveEconomics no_power = economics(1);
  no_power.economics.power_watts = "0";
  const WorkerCommand economics_command = PricingControl{no_power};
  refused = send(economics_command);
  ASSERT_FALSE(refused);
  report_failed_command(*dispatcher_, worker_, economics_command, refused.error());
  EXPECT_EQ(worker_.snapshot.status_text,
            "Owner economics were not saved: check the rig ID and the seven amounts (exact decimals, power above 0, "
            "fee fraction below 1). Nothing was changed.");
  EXPECT_EQ(generation(), std::optional<std::uint64_t>(1));
  expect_no_stand_in();
}

TEST_F(PolicyCommands, EconomicsAreSavedForTheirRig) {
  run(PricingControl{economics(0)});
  EXPECT_EQ(worker_.snapshot.status_text, std::string(kEconomicsSaved) + " Saved for rig 101.");
  EXPECT_EQ(generation(), std::optional<std::uint64_t>(1));

  // The save above moved the profile to generation 1, which makes economics(0) stale here. The
  // other cases carry 1, so their own field is what gets them refused; a fee fraction of exactly 1
  // is already too much, since it must stay below 1.
  const struct {
    const char* name;
    SaveEconomics command;
    StorageErrorKind kind;
  } refused[] = {
      {"stale generation", economics(0), StorageErrorKind::Profile},
      {"power not a number", [] { auto e = economics(1); e.economics.power_watts = "a lot"; return e; }(),
       StorageErrorKind::InvalidRequest},
      {"whole fee", [] { auto e = economics(1); e.economics.fee_fraction = "1"; return e; }(),
       StorageErrorKind::InvalidRequest},
      {"rig id not canonical", [] { auto e = economics(1); e.rig_id = "rig 7"; return e; }(),
       StorageErrorKind::InvalidRequest},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto result = send(PricingControl{c.command});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(generation(), std::optional<std::uint64_t>(1));
  }
  expect_no_stand_in();
}

TEST_F(PolicyCommands, TheSnapshotHoldsEachRigsOwnSavedEconomics) {
  // The list must be present and empty for a new profile; an absent optional would be a different
  // state and fails here.
  ASSERT_TRUE(worker_.snapshot.pricing_controls.rig_economics.has_value());
  EXPECT_TRUE(worker_.snapshot.pricing_controls.rig_economics->empty()) << "a new profile has none";
  run(PricingControl{economics(0)});
  // The first save took the profile from 0 to 1, so this command has to carry 1 even though it is
  // for another rig: the generation belongs to the profile, not to the rig.
  SaveEconomics second = economics(1);
  second.rig_id = "102";
  second.economics.power_watts = "800";
  second.economics.fee_fraction = "0.04";
  run(PricingControl{second});
  EXPECT_EQ(worker_.snapshot.status_text, std::string(kEconomicsSaved) + " Saved for rig 102.");
  const SavedEconomicsState first_saved{"1200", "0.12", "1.5", "2", "0.03", "5", "0.0001"};
  // Differs from the first rig's amounts in power and fee alone, so a mix-up between the two rigs
  // would show in the comparison.
  const SavedEconomicsState second_saved{"800", "0.12", "1.5", "2", "0.04", "5", "0.0001"};
  EXPECT_EQ(worker_.snapshot.pricing_controls.rig_economics,
            (std::vector<RigSavedEconomics>{{"101", first_saved}, {"102", second_saved}}));

  // A new save for one rig changes that rig's alone.
  SaveEconomics again = economics(2);
  again.economics.power_watts = "1300";
  run(PricingControl{again});
  // Starts from what was first saved and changes just the power, from 1200 to 1300. Comparing the
  // whole list also proves that rig 102 kept its 800 and 0.04 and that no second entry for 101 was
  // added.
  SavedEconomicsState changed = first_saved;
  changed.power_watts = "1300";
  EXPECT_EQ(worker_.snapshot.pricing_controls.rig_economics,
            (std::vector<RigSavedEconomics>{{"101", changed}, {"102", second_saved}}));
}

TEST(PolicyInput, TheFormCarriesEveryControlAndMarksBoundsInForceByTheirUnit) {
  SavePolicy command = policy(7);
  // Clears the unit of the first bound, rig 102 in LTC. The conversion keeps that bound in the
  // list with `enabled` false instead of dropping it, while the BTC bound of rig 101 keeps its
  // unit and stays enabled.
  command.bounds[0].bounds_unit.reset();
  const PricingPolicyInput input = policy_input_of(command);
  EXPECT_EQ(input.generation, 7u);
  EXPECT_EQ(input.strategy, 1);
  EXPECT_EQ(input.max_step_percent, "10");
  ASSERT_EQ(input.bounds.size(), 2u);
  // The currency is text at this stage, unlike the number shown in the snapshot after a save.
  EXPECT_EQ(input.bounds[0].currency, "LTC");
  EXPECT_FALSE(input.bounds[0].enabled);
  EXPECT_TRUE(input.bounds[1].enabled);
  // The rigs are still in the order sent, 102 before 101: this conversion does not sort them,
  // although the saved policy lists them in ascending order.
  EXPECT_EQ(input.rig_ids, (std::optional<std::vector<std::string>>{{"102", "101"}}));
}

}  // namespace
}  // namespace bw::worker_test
