// The pricing readiness: each target's state and text, the counts, the
// sentence and the allowed actions.

#include "app/worker_state/pricing_readiness.h"

#include <gtest/gtest.h>

#include "profile/tests/documents/policy_fixture.h"

namespace bw {
namespace {

using policy_test::built_usd_day_policy;
using policy_test::usd_bound;

// Checks how summarise_pricing_readiness turns one ReadinessInputs value into a state and text per
// target, the counts, one sentence and the allowed actions. Each test starts from these inputs,
// where authority, economics and every rig's grant are in order, and then spoils or adds single
// facts to see which one decides. The evaluation time 500, the preparation time 900 and the
// grant's 1000 all differ, so an expected next_at shows which was used. The inputs keep only a
// pointer to the policy, so the caller's policy must outlive them.
ReadinessInputs ready_inputs(const AutomationPolicy& policy) {
  ReadinessInputs in;
  in.current_policy = &policy;
  in.scope_authority_current = true;
  in.economics_present = true;
  in.economics_synchronized = true;
  in.next_evaluation = 500;
  in.preparation_due = 900;
  in.find_grant = [](std::string_view, PricingCurrency) { return GrantStatus{"g", 1000, 0}; };
  return in;
}

TEST(PricingReadiness, TargetStatesFollowWorkCycleGrantAndPreparation) {
  const AutomationPolicy policy = built_usd_day_policy();  // rigs 7 and 42, every bound complete
  struct Case {
    const char* name;
    bool pending;
    bool cycle;
    std::optional<std::uint8_t> grant;
    bool preparing;
    TargetState state;
    std::string text;
    std::uint64_t next_at;
  };
  // The text is the progress string set in the loop, "Checking rig names", followed by a fixed
  // ending.
  const std::string checking =
      "Checking rig names. Automatic pricing stays On and resumes when the check completes; no action is needed.";
  // Facts are ranked: pending work beats an active cycle, and an active cycle beats a ready grant.
  // A running preparation turns only grant values 1 and 2 into Checking, with the preparation's
  // 900 as the next time; value 3 keeps its own text and 500 even while preparing.
  const Case cases[] = {
      {"pending work wins", true, true, 0, true, TargetState::Unreconciled,
       "An interrupted signed pricing request or provider execution must be reconciled before any new target runs.",
       500},
      {"active cycle", false, true, 0, false, TargetState::CycleActive,
       "A guarded pricing cycle is checking fresh evidence.", 500},
      {"ready grant", false, false, 0, false, TargetState::Ready,
       "Fresh signed authority is ready for a new evaluation.", 500},
      {"no grant", false, false, std::nullopt, false, TargetState::WaitingForReadiness,
       "Waiting for the account worker to classify current signed readiness.", 500},
      {"snapshot wait while preparing", false, false, 1, true, TargetState::Checking, checking, 900},
      {"proof wait while preparing", false, false, 2, true, TargetState::Checking, checking, 900},
      {"snapshot wait", false, false, 1, false, TargetState::WaitingForReadiness,
       "Waiting for a fresh exact signed listing snapshot.", 500},
      {"offline while preparing", false, false, 3, true, TargetState::WaitingForReadiness,
       "The provider reports this rig offline.", 500},
      {"no capacity", false, false, 7, false, TargetState::WaitingForReadiness,
       "The current signed listing has no positive measured capacity.", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadinessInputs in = ready_inputs(policy);
    in.pending_work = c.pending;
    in.active_cycle = c.cycle;
    if (c.preparing) in.preparation_progress = "Checking rig names";
    // The lambda refers to the loop's current row, which is sound because the summary is taken
    // within the same iteration. An empty result stands for a rig without a grant, which is
    // different from a grant whose value is not 0.
    in.find_grant = [&](std::string_view, PricingCurrency) -> std::optional<GrantStatus> {
      if (!c.grant) return std::nullopt;
      return GrantStatus{"g", 1000, *c.grant};
    };
    const PricingReadiness out = summarise_pricing_readiness(in);
    ASSERT_EQ(out.targets.size(), 2u);
    for (const PricingTargetReadiness& t : out.targets) {
      EXPECT_EQ(t.state, c.state);
      EXPECT_EQ(t.text, c.text);
      EXPECT_EQ(t.next_at, std::optional<std::uint64_t>(c.next_at));
    }
    // Every target falls into exactly one of the three counts, so their sum must match the list.
    EXPECT_EQ(out.ready_count + out.checking_count + out.other_count, out.targets.size());
  }
}

TEST(PricingReadiness, MissingBoundsShowPerTargetAndPerPolicy) {
  AutomationPolicy policy = built_usd_day_policy();
  policy.members.push_back("99");  // a rig of the scope without any bound
  policy.bounds[0].maximum.reset();  // rig 7's first bound incomplete, its second complete
  policy = policy_test::seal(policy);
  // The grants, authority and economics are all in order here, so what follows comes from the
  // bounds alone.
  ReadinessInputs in = ready_inputs(policy);
  PricingReadiness out = summarise_pricing_readiness(in);
  ASSERT_EQ(out.targets.size(), 3u);
  // Rig 7 still has a complete second bound, but one incomplete bound is enough to make its target
  // wait, and the target names that bound's currency, BTC.
  EXPECT_EQ(out.targets[0].text,
            "At least one saved policy rig is missing a complete USD/day currency bound. Auto remains On, but every "
            "target waits and no provider mutation can run until the whole policy is complete.");
  EXPECT_EQ(out.targets[0].currency, std::optional(PricingCurrency::BTC));
  EXPECT_EQ(out.targets[2].state, TargetState::BoundsMissing);
  // Rig 99 has no bound to take a currency from, so its target carries none, though it is still
  // listed.
  EXPECT_EQ(out.targets[2].currency, std::nullopt);
  EXPECT_EQ(out.targets[2].text,
            "This policy rig has no saved USD/day currency bound. Auto remains On, but no target can run until "
            "every policy rig has a complete bound.");
  // One incomplete rig closes Review and Turn On for the whole policy, even though rig 42 is
  // complete.
  EXPECT_FALSE(out.review_allowed);
  EXPECT_FALSE(out.turn_on_allowed);

  in.pending_work = true;  // pending work shows on every target whatever its bounds
  for (const PricingTargetReadiness& t : summarise_pricing_readiness(in).targets) {
    EXPECT_EQ(t.state, TargetState::Unreconciled);
  }
}

TEST(PricingReadiness, TheSentenceAndActionsFollowTheFirstMissingStep) {
  const AutomationPolicy intact = built_usd_day_policy();
  // Only the unit of the first bound is missing; that alone makes the whole policy count as legacy
  // below.
  AutomationPolicy legacy = intact;
  legacy.bounds[0].bounds_unit.reset();
  struct Case {
    const char* name;
    // A plain function pointer, so the rows' lambdas cannot capture anything and can only change
    // the inputs they are given.
    void (*change)(ReadinessInputs&);
    std::string sentence;
    bool review, apply, turn_on;
    // Rows that leave this out expect 1; only the two held rows expect 2. A cycle that is still
    // closing forbids all three actions too, but keeps 1.
    std::uint8_t kind = 1;
  };
  // The rows run in the order of the steps, and the sentence names the first one missing. Without
  // authority or economics, Review is closed while Turn On stays open; with unsynchronized
  // economics Review opens, since it performs that step itself; Apply opens only once a Review is
  // current.
  const Case cases[] = {
      {"held", [](ReadinessInputs& in) { in.pricing_held = true; },
       "Pricing is held: an interrupted automation cycle or unresolved execution requires signed reconciliation. "
       "No new provider request is permitted.",
       false, false, false, 2},
      // An older customer.sqlite3 holds pricing until the owner answers, and
      // its sentence is the one said.
      {"held for the owner's answer",
       [](ReadinessInputs& in) {
         // A current Review would normally allow Apply; with the hold set as well, all three
         // actions must stay closed.
         in.review_current = true;
         in.owner_hold = "customer.sqlite3 is older than this installation's provider-nonce.sqlite3.";
         in.pricing_held = true;
       },
       "customer.sqlite3 is older than this installation's provider-nonce.sqlite3.", false, false, false, 2},
      {"a stopped cycle still open", [](ReadinessInputs& in) { in.active_cycle = true; },
       "Automatic pricing is closing the cycle it stopped; Review, Apply and Turn On are available once it has "
       "closed.",
       false, false, false},
      {"no authority", [](ReadinessInputs& in) { in.scope_authority_current = false; },
       "Refresh exact controller authority and a signed listing snapshot before Review.", false, false, true},
      {"no economics", [](ReadinessInputs& in) { in.economics_present = in.economics_synchronized = false; },
       "Save owner economics for the reviewed rig before Review.", false, false, true},
      {"unsynchronized", [](ReadinessInputs& in) { in.economics_synchronized = false; },
       "Owner economics require a fresh signed synchronization; Review performs that exact CAS/readback step.",
       true, false, true},
      {"review due", [](ReadinessInputs&) {},
       "Run Review to obtain a fresh signed candidate. Review never sends a provider mutation.", true, false, true},
      {"review current", [](ReadinessInputs& in) { in.review_current = true; },
       "The exact signed Review is current. Apply remains guarded by a final identity, economics and provider "
       "readback check.",
       true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Inputs are rebuilt for each row, so one row's change cannot leak into the next.
    ReadinessInputs in = ready_inputs(intact);
    c.change(in);
    const PricingReadiness out = summarise_pricing_readiness(in);
    EXPECT_EQ(out.sentence, c.sentence);
    EXPECT_EQ(out.review_allowed, c.review);
    EXPECT_EQ(out.apply_allowed, c.apply);
    EXPECT_EQ(out.turn_on_allowed, c.turn_on);
    EXPECT_EQ(out.readiness_kind, c.kind);
  }

  EXPECT_EQ(summarise_pricing_readiness(ready_inputs(legacy)).sentence,
            "The saved pricing policy is legacy or unitless history. Re-save explicit USD-per-listing-day bounds and "
            "a per-change cap before Review.");
  AutomationPolicy uncapped = intact;
  uncapped.controls.max_step_percent.reset();
  // Everything else is in order, so the missing per-change cap alone closes Turn On.
  EXPECT_FALSE(summarise_pricing_readiness(ready_inputs(uncapped)).turn_on_allowed);

  // Default inputs carry no policy, so there are no targets to list, and the sentence falls to the
  // first missing step, the authority.
  ReadinessInputs none;
  const PricingReadiness empty = summarise_pricing_readiness(none);
  EXPECT_TRUE(empty.targets.empty());
  EXPECT_EQ(empty.sentence, "Refresh exact controller authority and a signed listing snapshot before Review.");
}

TEST(PricingReadiness, TargetsComeFromTheHeadPolicyOnlyWhileAutomaticPricingIsOn) {
  const AutomationPolicy current = built_usd_day_policy();
  AutomationPolicy head = current;
  // The head policy covers rig 42 alone while the current one covers 7 and 42, so the number of
  // targets tells which policy was read.
  head.members = {"42"};
  ReadinessInputs in = ready_inputs(current);
  in.head_policy = &head;
  // A head policy is set but automatic pricing is off, so the targets still come from the current
  // policy: two of them.
  EXPECT_EQ(summarise_pricing_readiness(in).targets.size(), 2u);
  in.automatic_enabled = true;
  const PricingReadiness on = summarise_pricing_readiness(in);
  ASSERT_EQ(on.targets.size(), 1u);
  EXPECT_EQ(on.targets[0].rig_id, "42");
  // The currency comes from rig 42's own bound, LTC, and not from the first bound in the list,
  // which belongs to rig 7.
  EXPECT_EQ(on.targets[0].currency, std::optional(PricingCurrency::LTC));
}

}  // namespace
}  // namespace bw
