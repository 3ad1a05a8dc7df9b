#pragma once
// The listing-update v2 record checks and the exact MRR rig update body, as
// the provider price authority offers them to the other subsystems. They are
// defined once, beside the listing records.

#include "core/listing/authority_rebuild.h"      // IWYU pragma: export
#include "core/listing/listing_authority.h"      // IWYU pragma: export
#include "core/listing/listing_change.h"         // IWYU pragma: export
#include "core/listing/listing_digest.h"         // IWYU pragma: export
#include "core/listing/listing_snapshot.h"       // IWYU pragma: export
#include "core/listing/paid_rental.h"            // IWYU pragma: export
