/*
 * Judges and builds automation policies. Verification goes from the values themselves to the
 * digests: forms and ranges, the rules of the policy's kind, the order of the members, the scope
 * digest, then the bounds, and last the policy digest over the whole. Building runs the same scope
 * checks between computing the two digests, so a policy it returns has passed the rules the
 * verifier applies. Broken rules give Corrupt, mismatched digests Binding, and nothing is repaired
 * on the way.
 */
#include "profile/documents/automation_policy.h"

#include <utility>

#include "core/util/hex.h"
#include "profile/documents/automation_policy_checks.h"
#include "profile/store/schema/rig_ids.h"
#include "profile/store/schema/stored_texts.h"

namespace bw {
namespace {

constexpr std::uint64_t kMaxCreatedAt = 9'223'372'036'854'775'807ULL;  // 2^63 - 1

// The kind is not stored apart: the descriptor's financial revision alone decides which rules
// apply.
bool is_usd_day(const AutomationPolicy& policy) {
  return policy.descriptor.financial_revision == kUsdDayFinancialRevision;
}

// An absent value passes; where one is required, the caller tests for it.
bool fits_twelve(const std::optional<std::string>& text) {
  return !text || fits_twelve_fraction_digits(*text);
}

// The extra rules of a USD-per-listing-day policy, and the members that
// only such a policy may carry.
ProfileStatus check_kind_rules(const AutomationPolicy& policy) {
  const AutomationControls& c = policy.controls;
  if (!is_usd_day(policy)) {
    if (c.max_step_percent || c.daily_movement_percent) return profile_corrupt();
    for (const RigBounds& b : policy.bounds) {
      if (b.bounds_unit) return profile_corrupt();
    }
    return Ok<ProfileError>();
  }
  if (!c.max_step_percent || policy.bounds.empty()) return profile_corrupt();
  for (const RigBounds& b : policy.bounds) {
    if (!b.bounds_unit) return profile_corrupt();
  }
  // A cooldown of 604800 seconds passes and 604801 is Corrupt; an absent one passes too.
  if (c.cooldown_seconds && *c.cooldown_seconds > kMaxUsdDayCooldownSeconds) return profile_corrupt();
  if (!fits_twelve(c.max_step_percent) || !fits_twelve(c.daily_movement_percent)) return profile_corrupt();
  for (const RigBounds& b : policy.bounds) {
    if (!b.minimum || !b.maximum || !fits_twelve(b.minimum) || !fits_twelve(b.maximum)) {
      return profile_corrupt();
    }
  }
  return Ok<ProfileError>();
}

ProfileStatus check_members(const std::vector<std::string>& members) {
  // Starting from 0 refuses rig number 0, and the strict comparison refuses duplicates: 7, 12
  // passes, while 12, 7 and 7, 7 do not.
  std::uint64_t previous = 0;
  for (const std::string& member : members) {
    BW_TRY(auto rig, parse_rig_number(member));
    if (rig <= previous) return profile_corrupt();
    previous = rig;
  }
  return Ok<ProfileError>();
}

ProfileStatus check_bounds(const AutomationPolicy& policy) {
  std::uint64_t previous_rig = 0;
  std::size_t previous_currency = 0;
  bool first = true;
  for (const RigBounds& b : policy.bounds) {
    BW_TRY_STATUS(check_rig_bounds(b));
    BW_TRY(auto rig, parse_rig_number(b.rig_id));
    const auto currency = static_cast<std::size_t>(b.currency);
    // The pair is ordered by rig, then by currency: rig 7 with currencies 0 and 1, then rig 12
    // with 0 passes; a repeated pair is Corrupt. The first entry has nothing to be compared with.
    if (!first &&
        !(rig > previous_rig || (rig == previous_rig && currency > previous_currency))) {
      return profile_corrupt();
    }
    if (is_rig_outside_scope(policy.members, rig)) return profile_corrupt();
    first = false;
    previous_rig = rig;
    previous_currency = currency;
  }
  return Ok<ProfileError>();
}

}  // namespace

ProfileStatus verify_automation_scope(const AutomationPolicy& policy) {
  if (policy.created_at == 0 || policy.created_at > kMaxCreatedAt) return profile_corrupt();
  if (policy.predecessor && !is_digest_text(*policy.predecessor)) return profile_corrupt();
  if (policy.members.size() > kMaxPolicyMembers) return profile_corrupt();
  BW_TRY_STATUS(check_strategy_descriptor(policy.descriptor));
  BW_TRY_STATUS(check_automation_controls(policy.controls));
  // A cadence of 0 is refused by the reader, so a policy holding one could
  // be saved but never read back.
  if (policy.controls.cadence_seconds && *policy.controls.cadence_seconds == 0) return profile_corrupt();
  BW_TRY_STATUS(check_kind_rules(policy));
  BW_TRY_STATUS(check_members(policy.members));
  // Comes after the member check, so unordered members are Corrupt even when the stored digest was
  // made from them in that order.
  BW_TRY(auto scope, automation_scope_digest(policy.scope_kind, policy.members));
  if (scope != policy.scope_digest) return profile_error(ProfileErrorKind::Binding);
  return check_bounds(policy);
}

ProfileStatus verify_automation_policy(const AutomationPolicy& policy) {
  BW_TRY_STATUS(verify_automation_scope(policy));
  if (!is_digest_text(policy.policy_digest)) return profile_error(ProfileErrorKind::Binding);
  BW_TRY(auto digest, automation_policy_digest(policy));
  if (digest != policy.policy_digest) return profile_error(ProfileErrorKind::Binding);
  return Ok<ProfileError>();
}

bool is_intact_usd_day_policy(const AutomationPolicy& policy) {
  if (!is_usd_day(policy) || !policy.controls.max_step_percent || policy.bounds.empty()) {
    return false;
  }
  for (const RigBounds& b : policy.bounds) {
    if (!b.bounds_unit) return false;
  }
  return verify_automation_policy(policy).ok();
}

ProfileResult<AutomationPolicy> build_automation_policy(
    std::optional<std::string> predecessor, std::uint64_t created_at, StrategyDescriptor descriptor,
    AutomationControls controls, AutomationScopeKind scope_kind, std::vector<std::string> members,
    std::vector<RigBounds> bounds) {
  // Must precede the moves below, which take the content out of `members`.
  BW_TRY(auto scope, automation_scope_digest(scope_kind, members));
  AutomationPolicy policy;
  policy.predecessor = std::move(predecessor);
  policy.created_at = created_at;
  policy.descriptor = std::move(descriptor);
  policy.controls = std::move(controls);
  policy.scope_kind = scope_kind;
  policy.scope_digest = std::move(scope);
  policy.members = std::move(members);
  policy.bounds = std::move(bounds);
  // Only the scope rules can be checked yet, as `policy_digest` is still empty; it is filled last
  // because it covers the other members.
  BW_TRY_STATUS(verify_automation_scope(policy));
  BW_TRY(auto digest, automation_policy_digest(policy));
  policy.policy_digest = std::move(digest);
  return policy;
}

}  // namespace bw
