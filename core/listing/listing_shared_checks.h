#pragma once
// Small shared checks of listing control: the length of a rental extension
// and the reference to a shared-cohort recommendation.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/pricing/shared_cohort.h"
#include "core/protocol/pricing_failure.h"

namespace bw {

inline constexpr std::uint32_t kMaxExtensionMinutes = 10080;

struct ExtensionLength {
  std::uint16_t hours = 0;
  std::uint8_t minutes = 0;

  friend bool operator==(const ExtensionLength&, const ExtensionLength&) = default;
};

// 1 to 10,080 minutes split into whole hours and the remaining 0-59 minutes.
std::optional<ExtensionLength> split_extension_minutes(std::uint32_t minutes);

// Copies of the three texts when the id is opaque and both digests are
// 64 lowercase hex; Mismatch otherwise.
PricingResult<SharedPricingReference> make_shared_pricing_reference(
    std::string_view recommendation_id, std::string_view recommendation_digest,
    std::string_view cohort_digest);

}  // namespace bw
