/*
 * Runs the policy save and the enable, reschedule and stop mutations against a test database, then
 * compares the returned error kind with what the tables and the head hold. An empty optional from
 * apply means that the mutation was accepted. A policy must be saved before the head can name it,
 * and each head mutation carries the revision it expects to find, so the numbers in a test follow
 * from the order of the calls before them. Refused calls are mixed in between accepted ones to
 * show that a refusal uses up neither a policy id nor a revision.
 */
#include <gtest/gtest.h>

#include "profile/tests/automation/mutations/mutation_test_db.h"

namespace bw::mutation_test {
namespace {

class PolicyHeadMutations : public MutationDb {};

TEST_F(PolicyHeadMutations, PoliciesFormOneChain) {
  const AutomationPolicy first = usd_day_policy(std::nullopt);
  const AutomationPolicy named_first = usd_day_policy(first.policy_digest, first.created_at + 1);
  // Names no predecessor, like first, but has its own creation time, so its refusal doesn't rest
  // on the same policy being saved twice.
  const AutomationPolicy named_none = usd_day_policy(std::nullopt, first.created_at + 2);
  const AutomationPolicy named_other = usd_day_policy(std::string(64, 'c'));

  EXPECT_EQ(apply(SavePolicyMutation{named_other}), K::Conflict);  // the first has no predecessor
  EXPECT_EQ(apply(SavePolicyMutation{first}), std::nullopt);
  EXPECT_EQ(apply(SavePolicyMutation{named_none}), K::Conflict);
  EXPECT_EQ(apply(SavePolicyMutation{first}), K::Conflict);  // names nothing either
  EXPECT_EQ(apply(SavePolicyMutation{named_first}), std::nullopt);
  // Names a policy that is stored but is no longer the newest. Accepting it would give first two
  // successors and fork the chain.
  const AutomationPolicy names_older = usd_day_policy(first.policy_digest, first.created_at + 3);
  EXPECT_EQ(apply(SavePolicyMutation{names_older}), K::Conflict);

  EXPECT_EQ(query_int(db_, "SELECT policy_id FROM bw_native_automation_policies WHERE policy_digest='" +
                               first.policy_digest + "'"),
            1);
  EXPECT_EQ(query_int(db_, "SELECT policy_id FROM bw_native_automation_policies WHERE predecessor='" +
                               first.policy_digest + "'"),
            2);
  EXPECT_EQ(count("bw_native_automation_policies"), 2);
  // Only the committed saves were anchored, and at their own generations.
  EXPECT_EQ(query_int(db_, "SELECT revision FROM bw_native_open_anchors WHERE relation='automation_policies'"), 2);
  // generation_ is read after the refused names_older save, so equality also shows that the
  // refusal left the generation where the last commit put it.
  EXPECT_EQ(query_int(db_, "SELECT recorded_generation FROM bw_native_automation_policies WHERE policy_id=2"),
            static_cast<std::int64_t>(generation_));
}

// A policy of the plain (native-rate) kind: bounds may leave out either end.
AutomationPolicy plain_policy(AutomationScopeKind kind, std::vector<std::string> members,
                              std::vector<RigBounds> bounds) {
  // The parts are changed first and the policy is built from them, so its digests agree with its
  // content. Editing a finished policy instead gives the Binding refusals tested further down.
  AutomationPolicy p = policy_test::usd_day_parts();
  p.descriptor.financial_revision = "owner-native-rate-v1";
  p.controls.max_step_percent.reset();
  p.controls.daily_movement_percent.reset();
  return build_automation_policy(std::nullopt, p.created_at, p.descriptor, p.controls, kind, std::move(members),
                                 std::move(bounds))
      .value();
}

TEST_F(PolicyHeadMutations, SavedRowsFollowThePolicy) {
  // The members are in numeric order, which a text sort would turn into 10, 200, 3. Rig 3 has no
  // bounds, so the policy gives three member rows but two bounds rows.
  const AutomationPolicy policy =
      plain_policy(AutomationScopeKind::Selected, {"3", "10", "200"},
                   {{"10", PricingCurrency::LTC, std::nullopt, "2", std::nullopt},
                    {"200", PricingCurrency::BTC, "1", std::nullopt, std::nullopt}});
  must(SavePolicyMutation{policy});
  const std::string where = " WHERE policy_digest='" + policy.policy_digest + "'";
  EXPECT_EQ(query_text(db_, "SELECT group_concat(position||':'||rig_id||':'||rig_number,' ') FROM (SELECT * FROM "
                            "bw_native_automation_scope_members" + where + " ORDER BY position)"),
            "0:3:3 1:10:10 2:200:200");
  // coalesce is needed because joining NULL with || gives NULL, and group_concat would then drop
  // the whole row from the text.
  EXPECT_EQ(query_text(db_, "SELECT group_concat(rig_id||':'||rig_number||':'||currency||':'||"
                            "coalesce(minimum,'null')||':'||coalesce(maximum,'null'),' ') FROM (SELECT * FROM "
                            "bw_native_automation_bounds" + where + " ORDER BY rig_number)"),
            "10:10:LTC:null:2 200:200:BTC:1:null");
  const std::string document = automation_policy_document(policy).value();
  EXPECT_EQ(query_text(db_, "SELECT document FROM bw_native_automation_policies" + where), document);
  EXPECT_EQ(query_text(db_, "SELECT document_sha256 FROM bw_native_automation_policies" + where),
            sha256_hex(document));
  EXPECT_EQ(query_int(db_, "SELECT predecessor IS NULL FROM bw_native_automation_policies" + where), 1);
  // An anchor's revision counts rows, not mutations: this single save moves the members anchor to
  // 3 and the bounds anchor to 2.
  EXPECT_EQ(query_int(db_, "SELECT revision FROM bw_native_open_anchors WHERE relation='automation_scope_members'"),
            3);
  EXPECT_EQ(query_int(db_, "SELECT revision FROM bw_native_open_anchors WHERE relation='automation_bounds'"), 2);
}

// With no members and no bounds, the anchors of those two relations must stay at revision 0, so
// the filtered list names the policies relation alone.
TEST_F(PolicyHeadMutations, EmptyScopeStoresOnlyThePolicyRow) {
  const AutomationPolicy policy = plain_policy(AutomationScopeKind::AllEligible, {}, {});
  must(SavePolicyMutation{policy});
  EXPECT_EQ(query_text(db_, "SELECT group_concat(relation||'='||revision,' ') FROM (SELECT * FROM "
                            "bw_native_open_anchors WHERE revision>0 ORDER BY relation)"),
            "automation_policies=1");
}

TEST_F(PolicyHeadMutations, RefusedPoliciesWriteNothing) {
  AutomationPolicy wrong_digest = usd_day_policy(std::nullopt);
  // Swaps the first digit for another hex digit, whatever it was. The digest stays well formed and
  // is refused because it no longer fits the policy.
  wrong_digest.policy_digest[0] = wrong_digest.policy_digest[0] == 'a' ? 'b' : 'a';
  AutomationPolicy wrong_scope = usd_day_policy(std::nullopt);
  wrong_scope.scope_digest = std::string(64, 'd');
  // A canonical rig id past the signed range has no stored rig number.
  const AutomationPolicy huge_rig = plain_policy(AutomationScopeKind::Selected, {"7", "9223372036854775808"}, {});
  EXPECT_EQ(apply(SavePolicyMutation{wrong_digest}), K::Binding);
  EXPECT_EQ(apply(SavePolicyMutation{wrong_scope}), K::Binding);
  EXPECT_EQ(apply(SavePolicyMutation{huge_rig}), K::Corrupt);
  EXPECT_EQ(count("bw_native_automation_policies"), 0);
  // Rig 7 comes before the oversized id and has a number that could be stored, yet no anchor
  // moved: a policy is kept whole or not at all.
  EXPECT_EQ(query_int(db_, "SELECT SUM(revision) FROM bw_native_open_anchors"), 0);
}

// An accepted mutation must name the current revision and moves it up by one: enable 0 to 1,
// reschedule to 2, enable to 3, stop to 4, stop to 5.
TEST_F(PolicyHeadMutations, HeadMovesByRevision) {
  const AutomationPolicy policy = usd_day_policy(std::nullopt);
  must(SavePolicyMutation{policy});
  const std::string& digest = policy.policy_digest;

  // Enable: the policy is read first, then the due time.
  EXPECT_EQ(apply(EnableAutomationMutation{0, std::string(64, 'e'), 0}), K::Database);
  // Revision and policy both fit here, so the due time of 0 is what is refused. A missing due time
  // is given as nullopt, which is accepted below.
  EXPECT_EQ(apply(EnableAutomationMutation{0, digest, 0}), K::Corrupt);
  EXPECT_EQ(apply(EnableAutomationMutation{1, digest, 100}), K::Conflict);
  EXPECT_EQ(apply(RescheduleAutomationMutation{0, 50, std::nullopt}), K::Conflict);  // disabled
  EXPECT_EQ(apply(EnableAutomationMutation{0, digest, std::nullopt}), std::nullopt);
  EXPECT_EQ(head(), (AutomationHead{1, digest, true, 0, std::nullopt, std::nullopt, std::nullopt}));

  EXPECT_EQ(apply(RescheduleAutomationMutation{1, 50, 0}), K::Corrupt);
  EXPECT_EQ(apply(RescheduleAutomationMutation{1, 0, std::nullopt}), K::Corrupt);
  EXPECT_EQ(apply(RescheduleAutomationMutation{0, 50, 40}), K::Conflict);
  // The second value becomes the head's due time and the third its back-off, as the next
  // comparison shows with 50 and 40.
  EXPECT_EQ(apply(RescheduleAutomationMutation{1, 50, 40}), std::nullopt);
  EXPECT_EQ(head(), (AutomationHead{2, digest, true, 0, 50, 40, std::nullopt}));

  EXPECT_EQ(apply(EnableAutomationMutation{2, digest, 70}), std::nullopt);  // enabling again clears the back-off
  EXPECT_EQ(head(), (AutomationHead{3, digest, true, 0, 70, std::nullopt, std::nullopt}));

  EXPECT_EQ(apply(StopAutomationMutation{3}), std::nullopt);
  EXPECT_EQ(apply(StopAutomationMutation{3}), K::Conflict);
  // Stopping clears both times and raises the stop generation from 0 to 1, but keeps the policy
  // digest.
  EXPECT_EQ(head(), (AutomationHead{4, digest, false, 1, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(apply(StopAutomationMutation{4}), std::nullopt);  // stopping a stopped head still counts
  EXPECT_EQ(head().stop_generation, 2u);
  // Revision 5 is the current one after the second stop, so this conflict comes from the head
  // being disabled and not from a stale revision.
  EXPECT_EQ(apply(RescheduleAutomationMutation{5, 50, std::nullopt}), K::Conflict);
}

TEST_F(PolicyHeadMutations, EnableIsRefusedWhileACycleIsActive) {
  save_and_enable();
  must(StartCycleMutation{cycle_start("c1")});
  // Read after the cycle has started, so the enable below names the current revision and the
  // active cycle is what refuses it.
  const std::int64_t now = revision();
  EXPECT_EQ(apply(EnableAutomationMutation{now, policy_.policy_digest, 100}), K::Conflict);
  // Stop and reschedule still move the head; the cycle stays active.
  EXPECT_EQ(apply(RescheduleAutomationMutation{now, 500, std::nullopt}), std::nullopt);
  EXPECT_EQ(apply(StopAutomationMutation{now + 1}), std::nullopt);
  EXPECT_EQ(head().active_cycle_id, "c1");
  EXPECT_EQ(head().policy_digest, policy_.policy_digest);
}

}  // namespace
}  // namespace bw::mutation_test
