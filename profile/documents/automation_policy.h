#pragma once
// The automation policy: one saved, never changed definition of automatic
// pricing. The strategy descriptor names the pricing rules, the controls set
// pacing, rental-hour limits and movement caps, the scope lists the rigs and
// the bounds give each rig and currency its USD-per-listing-day range. A
// policy is identified by its policy digest and names the policy saved
// before it, so the saved policies form one chain.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/pricing/automation_controls.h"  // AutomationControls, RigBounds
#include "profile/documents/document_read.h"
#include "profile/documents/pricing_currency.h"
#include "profile/documents/pricing_strategy.h"
#include "profile/profile_error.h"

namespace bw {

inline constexpr std::string_view kAutomationScopeDomain =
    "velmorant.brackenway.automation-scope/v1";
inline constexpr std::string_view kAutomationPolicyDomain =
    "velmorant.brackenway.automation-policy/v1";
// The financial revision of a USD-per-listing-day policy, which obeys the
// extra rules of verify_automation_scope.
inline constexpr std::string_view kUsdDayFinancialRevision = "owner-usd-per-listing-day-v1";

inline constexpr std::size_t kMaxPolicyMembers = 1000;
inline constexpr std::uint64_t kMaxUsdDayCooldownSeconds = 604'800;  // seven days
// The largest stored document of the automation tables.
inline constexpr std::size_t kMaxPolicyDocumentBytes = 4'194'304;

using AutomationStrategy = PricingStrategy;

enum class AutomationScopeKind : std::uint8_t { Selected, AllEligible };

std::string_view automation_scope_kind_text(AutomationScopeKind kind);
std::optional<AutomationScopeKind> parse_automation_scope_kind(std::string_view text);

struct StrategyDescriptor {
  std::string strategy_revision;
  std::string formula_revision;
  std::string evidence_revision;
  std::string financial_revision;
  std::string descriptor_digest;

  friend bool operator==(const StrategyDescriptor&, const StrategyDescriptor&) = default;
};

struct AutomationPolicy {
  std::optional<std::string> predecessor;
  std::uint64_t created_at = 0;
  StrategyDescriptor descriptor;
  AutomationControls controls;
  AutomationScopeKind scope_kind = AutomationScopeKind::Selected;
  std::string scope_digest;
  std::vector<std::string> members;  // canonical rig ids, strictly ascending by value
  std::vector<RigBounds> bounds;     // strictly ascending by (rig number, currency order)
  std::string policy_digest;

  friend bool operator==(const AutomationPolicy&, const AutomationPolicy&) = default;
};

// Value forms: absent predecessor, cooldown, cadence, maximum rental hours
// and bound minimum and maximum are null; absent percents and bounds unit are
// left out.
Json strategy_descriptor_to_value(const StrategyDescriptor& descriptor);
Json automation_controls_to_value(const AutomationControls& controls);
Json rig_bounds_to_value(const RigBounds& bounds);
// The nine members of the stored document.
Json automation_policy_to_value(const AutomationPolicy& policy);

// The canonical JSON of {domain, kind, members}; Corrupt when it cannot be
// encoded.
ProfileResult<std::string> canonical_automation_scope_json(std::string_view domain,
                                                           AutomationScopeKind kind,
                                                           const std::vector<std::string>& members);
// SHA-256 (lowercase hex) of the scope's canonical JSON under the scope domain.
ProfileResult<std::string> automation_scope_digest(AutomationScopeKind kind,
                                                   const std::vector<std::string>& members);
// SHA-256 of the canonical JSON of the stored document with `policy_digest`
// taken out and `domain` put in; Corrupt when it cannot be encoded.
ProfileResult<std::string> automation_policy_digest(const AutomationPolicy& policy);

// The stored document: canonical JSON of the nine members; Corrupt when it
// cannot be encoded.
ProfileResult<std::string> automation_policy_document(const AutomationPolicy& policy);

// One JSON object of 1 to kMaxPolicyDocumentBytes bytes, members in any
// order, read by form only (verify_automation_policy judges the values).
DocumentReadResult<AutomationPolicy> decode_automation_policy(std::string_view bytes);

// Every rule but the form and value of `policy_digest`: Corrupt, or Binding
// for a scope digest that does not match.
ProfileStatus verify_automation_scope(const AutomationPolicy& policy);
// verify_automation_scope, then the policy digest (Binding).
ProfileStatus verify_automation_policy(const AutomationPolicy& policy);

// True exactly for a verified USD-per-listing-day policy with a step cap and
// unit-carrying bounds. A policy that is not one is answered before any
// digest is computed; the kind of a failure is not reported.
bool is_intact_usd_day_policy(const AutomationPolicy& policy);

// The policy with its scope and policy digests filled in, or the first rule
// it breaks. Members and bounds must already be in their required order:
// nothing is sorted or repaired.
ProfileResult<AutomationPolicy> build_automation_policy(
    std::optional<std::string> predecessor, std::uint64_t created_at, StrategyDescriptor descriptor,
    AutomationControls controls, AutomationScopeKind scope_kind, std::vector<std::string> members,
    std::vector<RigBounds> bounds);

}  // namespace bw
