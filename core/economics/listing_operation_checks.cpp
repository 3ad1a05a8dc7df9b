/*
 * Checks a listing settings patch on its own, without the listing's current settings.
 */
#include "core/economics/listing_operation_checks.h"

#include <cstdint>

namespace bw {
namespace {

constexpr std::uint32_t kMinimumHours = 3;

}  // namespace

CoreStatus is_valid_listing_settings_patch(const ListingSettingsPatch& patch) {
  if (!patch.min_hours && !patch.max_hours && !patch.extensions) return Err{core_error::Invalid};
  if (patch.min_hours && *patch.min_hours < kMinimumHours) return Err{core_error::Invalid};
  if (patch.max_hours && *patch.max_hours < kMinimumHours) return Err{core_error::Invalid};
  // Equal bounds pass: 3 and 3 is accepted, 5 with 4 is refused.
  if (patch.min_hours && patch.max_hours && *patch.max_hours < *patch.min_hours) {
    return Err{core_error::Invalid};
  }
  return Ok<CoreError>();
}

}  // namespace bw
