// The raw readback records on arbitrary reply bodies: the owner's rig list
// against a fixed price-only authority, and the rig by number.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/mrr/readback_records.h"
#include "core/listing/authority_rebuild.h"
#include "core/listing/listing_operation.h"
#include "core/listing/listing_snapshot.h"

namespace {

// Feeds one body to two readers. The owner list reader gets an authority built once from a fixed
// snapshot and operation; the single rig reader gets the id and currency of that same snapshot.
const bw::PreparedListingAuthorityV2& authority() {
  static const bw::PreparedListingAuthorityV2 a = [] {
    bw::ListingSnapshot s;
    s.rig_id = 42;
    s.algorithm = "sha256";
    s.advertised_capacity = "100.5";
    s.advertised_unit = "th";
    s.currency = "BTC";
    s.price = "0.0001";
    s.price_unit = "th";
    s.min_hours = 3;
    s.max_hours = 72;
    bw::ListingOperation op;
    op.unit = "th";
    op.currency = "BTC";
    // Price is the only change: 0.0001 becomes 0.00015, while unit and currency repeat the
    // snapshot's.
    op.price = "0.00015";
    // The result is unwrapped without an error branch, so the constants above must stay ones the
    // rebuild accepts.
    return bw::rebuild_listing_authority(bw::listing_operation_to_value(op),
                                         bw::listing_snapshot_to_value(s))
        .value();
  }();
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)bw::parse_owner_rigs(body, authority());
  (void)bw::parse_listing_rig(body, 42, "BTC");
  return 0;
}
