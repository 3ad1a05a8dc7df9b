#pragma once
// Checks beside the rental-extension review token: the length of a
// requested extension, and what a later observation of the rental shows of
// a prepared review.

#include <cstdint>
#include <optional>

#include "core/checkin/review_token.h"
#include "core/context/rental_binding.h"

namespace bw {

struct ExtensionLength {
  std::uint16_t hours = 0;
  std::uint8_t minutes = 0;

  friend bool operator==(const ExtensionLength&, const ExtensionLength&) = default;
};

// 1 to 10,080 minutes (the review token's limit) split into whole hours and
// the remaining 0-59 minutes.
std::optional<ExtensionLength> split_extension_minutes(std::uint32_t minutes);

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
