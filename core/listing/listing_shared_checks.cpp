/*
 * Splits a rental extension into hours and minutes, and builds a checked reference to a pricing
 * recommendation.
 */
#include "core/listing/listing_shared_checks.h"

#include <string>

#include "core/protocol/value_formats.h"
#include "core/util/hex.h"

namespace bw {

// Zero and anything above the maximum give nullopt. The cap keeps hours at 168 or less, so the
// narrowing casts lose nothing; 135 minutes gives 2 hours and 15 minutes.
std::optional<ExtensionLength> split_extension_minutes(std::uint32_t minutes) {
  if (minutes == 0 || minutes > kMaxExtensionMinutes) return std::nullopt;
  return ExtensionLength{static_cast<std::uint16_t>(minutes / 60),
                         static_cast<std::uint8_t>(minutes % 60)};
}

PricingResult<SharedPricingReference> make_shared_pricing_reference(
    std::string_view recommendation_id, std::string_view recommendation_digest,
    std::string_view cohort_digest) {
  SharedPricingReference reference{std::string(recommendation_id),
                                   std::string(recommendation_digest), std::string(cohort_digest)};
  if (!is_opaque_id(reference.recommendation_id) ||
      !is_digest_text(reference.recommendation_digest) ||
      !is_digest_text(reference.cohort_digest)) {
    return Err{PricingFailure::Mismatch};
  }
  return reference;
}

}  // namespace bw
