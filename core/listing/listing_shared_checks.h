#pragma once
// Small shared checks of listing control: the length of a rental extension
// and the reference to a shared-cohort recommendation.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/pricing/shared_cohort.h"
#include "core/protocol/pricing_failure.h"

namespace bw {

struct ActiveRentalBinding;
struct ReviewToken;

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

// What a fresh observation of a rig's active rental shows of a prepared
// rental-extension review.
enum class RentalExtensionObservation : std::uint8_t {
  Applied = 0,        // extended by exactly the requested minutes
  Unchanged = 1,      // exactly as when the review was prepared
  AnotherRental = 2,  // the rig's active rental is another one
  Invalid = 3,        // invalid, not fresh at `t`, not later, another account,
                      // rig or controller, or any other change
};

RentalExtensionObservation check_rental_extension_observation(const ReviewToken& review,
                                                              const ActiveRentalBinding& fresh,
                                                              std::uint64_t t);

}  // namespace bw
