#pragma once
// The validity rule of a listing operation before it is digested, prepared
// or sent, and the builder of a price-only operation. The operation record
// and its whole-operation check belong to listing control
// (core/listing/listing_operation.h: is_valid_listing_operation,
// make_price_only_operation, both reporting Invalid or Amount under the
// shared codes); the settings-patch rule on its own is given here.

#include "core/economics/core_error.h"
#include "core/listing/listing_operation.h"

namespace bw {

// Invalid when no member is set, `min_hours` or `max_hours` is below 3, or
// `max_hours` is below `min_hours`. No upper bound.
CoreStatus is_valid_listing_settings_patch(const ListingSettingsPatch& patch);

}  // namespace bw
