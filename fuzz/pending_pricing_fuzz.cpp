// The stored pending record of the pricing and listing-update protocols. The
// text reader's accepted texts write back to a text that reads as the same
// record; the full decoder (under the test installation key, with a private
// memo) hands out only records whose stored text is the input itself.
#include "core/json/json_values.h"
#include "core/dispatch/pending_decode.h"
#include "core/pricing/pending.h"
#include "core/pricing/pending_memo.h"
#include "fuzz/fuzz_check.h"
#include "testing/test_keys.h"

namespace {

bool same_record(const bw::Pending& a, const bw::Pending& b) {
  return a.binding == b.binding && bw::json_equal(a.request, b.request) &&
         bw::json_equal(a.expected, b.expected) && a.listing_protocol == b.listing_protocol &&
         a.signature == b.signature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  if (auto record = bw::read_pending_text(text)) {
    if (auto written = bw::write_pending_text(*record)) {
      auto again = bw::read_pending_text(*written);
      FUZZ_CHECK(again && same_record(*record, *again));
      auto written_again = bw::write_pending_text(*again);
      FUZZ_CHECK(written_again && *written_again == *written);
    }
  }

  bw::PendingDecodeMemo memo(4);
  auto decoded = bw::decode_pending_record(
      text, bw::testing::installation_key().public_key(), memo);
  if (!decoded) return 0;
  auto encoded = bw::encode_pending_pricing_record(*decoded);
  FUZZ_CHECK(encoded.ok());
  auto again = bw::decode_pending_record(
      *encoded, bw::testing::installation_key().public_key(), memo);
  FUZZ_CHECK(again && same_record(*decoded, *again));
  return 0;
}
