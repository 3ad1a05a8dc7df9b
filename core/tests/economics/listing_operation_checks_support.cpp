/*
 * Turns the yes-or-no settings-patch rule into a CoreStatus, giving Invalid for every refusal.
 */
#include "core/tests/economics/listing_operation_checks_support.h"

namespace bw {

CoreStatus is_valid_listing_settings_patch(const ListingSettingsPatch& patch) {
  if (!is_valid_settings_patch(patch)) return Err{core_error::Invalid};
  return Ok<CoreError>();
}

}  // namespace bw
