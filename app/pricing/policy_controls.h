#pragma once
// From the saved automation policy to what the signed pricing protocol
// carries: the policy document of one rig and currency, the completeness
// test that gates automatic pricing, the fixed strategy descriptor, and the
// small clock, currency and rig-order helpers of the pricing runtime. Pure
// computations over loaded records; no store, no network.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/util/clock.h"
#include "core/util/result.h"
#include "profile/documents/automation_policy.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

inline constexpr std::string_view kSharedSignedPricingDomain =
    "velmorant.brackenway.shared-signed-pricing/v1";
inline constexpr std::string_view kSharedStrategyRevision = "shared-usd-day-controls-v1";
inline constexpr std::string_view kSharedFormulaRevision = "server-qualified-usd-day-v1";
inline constexpr std::string_view kSharedEvidenceRevision = "qualified-public-market-v1";

inline constexpr std::string_view kResaveBoundsSentence =
    "Re-save explicit USD-per-listing-day bounds and a per-change cap before Review.";
inline constexpr std::string_view kSaveMinimumMaximumSentence =
    "Save an exact USD/day minimum and maximum for this rig and currency.";
inline constexpr std::string_view kSaveStepCapSentence =
    "Save an exact per-write movement cap before Review.";
inline constexpr std::string_view kClockUnavailableSentence = "The local clock is unavailable.";

// The policy document, or the owner sentence saying what to save first. A
// refusal is an outcome the caller shows, not an error.
struct PolicyControlsCheck {
  std::optional<Json> document;
  std::string_view refusal;  // empty when `document` is set
};

// Checks in this order: an intact USD/day policy and a bound in force (the
// stored record marks a bound in force by its bounds unit), both amounts,
// the per-change cap; then the twelve-member document.
PolicyControlsCheck check_policy_controls(const AutomationPolicy& policy, const RigBounds& bound);

// An intact USD/day policy with at least one member and one bound, where
// every member has some bound in force with both amounts (one currency is
// enough).
bool has_complete_policy_bounds(const AutomationPolicy& policy);
// A bound in force with both amounts.
bool is_complete_bound(const RigBounds& bound);

// The one descriptor of every policy this program saves, its digest over
// the domain and three of the revisions (not the evidence revision), checked
// before use: InvalidRequest when a check fails.
StorageResult<StrategyDescriptor> list_shared_pricing_descriptors();

// The wall clock in whole seconds, refused (InvalidRequest) when it reads 0
// or is earlier than `earliest`: a continued step is never stamped before
// the step it continues.
StorageResult<std::uint64_t> read_clock_not_before(const Clock& clock, std::uint64_t earliest);

// The wall clock in whole seconds, or the held sentence when it reads 0.
Result<std::uint64_t, std::string_view> read_pricing_clock(const Clock& clock);

// "BTC" 0, "LTC" 1, "ETH" 2, "DOGE" 3, "BCH" 4; exact, case-sensitive.
std::optional<std::uint8_t> pricing_currency_index(std::string_view currency);

// Numeric rig order of rig ids read by the one rig-id reader; a text that is
// no rig id counts as the largest number. Equal values are not ordered
// against each other.
bool rig_id_numeric_less(std::string_view a, std::string_view b);

}  // namespace bw
