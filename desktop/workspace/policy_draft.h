#pragma once
// The policy form read into the SavePolicy draft: every field exactly or no
// draft at all. Ranges (positive bounds, percentages up to 100, at least 3
// rental hours) are the worker's checks, not the form's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/interfaces/worker_commands.h"
#include "desktop/window_model.h"

namespace bw {

// The chosen pricing currencies in their canonical order BTC, LTC, ETH,
// DOGE, BCH.
std::vector<PricingCurrency> selected_currencies(bool btc, bool ltc, bool eth, bool doge, bool bch);

// One entry per rig (in rig-ID order, each once) and chosen currency. With
// `keep_saved`, a pair that was saved keeps its own minimum and maximum;
// every other pair takes the form's two values. Nothing without a rig or a
// currency.
std::optional<std::vector<RigBounds>> build_policy_bound_entries(std::vector<std::string> rig_ids,
                                                                 const std::vector<PricingCurrency>& currencies,
                                                                 const std::string& minimum,
                                                                 const std::string& maximum,
                                                                 const std::vector<RigBounds>& saved, bool keep_saved);

// A whole number: an optional '+', then ASCII digits only, within `max`.
std::optional<std::uint64_t> parse_whole_number(const QString& text, std::uint64_t max);

// The first field of the policy form that breaks its rule: the field's
// name in the form, the rule it breaks, and the status sentence. The rules
// are the ones the save would refuse (positive bounds, the minimum not above
// the maximum, percentages 0 to 100, whole seconds, at least 3 rental hours
// and a maximum not below them); the rig IDs and currencies are not fields
// it marks.
struct PolicyFieldFault {
  const char* field = "";
  std::string reason;
  std::string status;
};
std::optional<PolicyFieldFault> find_policy_field_fault(const PolicyModel& policy);

// The draft, or nothing when any field fails. `saved` are the bound entries
// of the saved policy (none when no policy is saved).
std::optional<SavePolicy> build_policy_draft(const PolicyModel& policy, const std::vector<RigBounds>& saved,
                                             std::uint64_t generation);

}  // namespace bw
