// The rental readers (owner rentals, current rental, rental detail) on the
// data of an arbitrary /rental reply, against a fixed rig detail.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/mrr/mrr_call.h"
#include "client/mrr/owner_records.h"
#include "client/mrr/readback_records.h"
#include "client/mrr/reply_json.h"
#include "core/json/strict_json.h"

// Unwraps a parsed reply and runs three readers over its data, the last depending on the second: a
// rental detail is read only once a current rental is found for the fixed rig.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<bw::Json> value = bw::parse_mrr_reply_json(text);
  if (!value) return 0;
  const auto unwrapped = bw::unwrap_mrr_envelope(*value);
  if (!unwrapped.ok()) return 0;
  static const std::vector<std::string> ids = {"7", "42"};
  (void)bw::parse_owner_rentals(**unwrapped, ids, std::string("alice"));
  // Owner alice and rig 42 repeat values given to the owner rentals reader above.
  bw::MrrRigDetail detail;
  detail.owner = "alice";
  detail.algorithm = "sha256";
  detail.advertised_hash = "100.50";
  detail.advertised_unit = "th";
  detail.rig_id = 42;
  const auto current = bw::find_current_rental(**unwrapped, detail);
  // Two tests are needed: the search can succeed and still hold no rental, and the next call
  // dereferences it.
  if (current.ok() && current->has_value()) {
    (void)bw::parse_rental_detail((**unwrapped)["rentals"][0], **current, detail);
  }
  return 0;
}
