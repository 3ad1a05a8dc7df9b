// One stored bw_native_pricing row read by the table's decoder under the
// test installation at store generation 8. The input is a flag byte (bit 0:
// a response is present; bits 1-3: prepared generation 0-7; bits 4-7:
// completed generation 0-15), two big-endian bytes giving the request's
// length, the request bytes, then the response bytes. A row that decodes
// keeps its request id and generations within the store's, and its
// completion writes back to a text that reads as the same record.
#include <string>
#include <string_view>

#include "core/pricing/pending.h"
#include "fuzz/fuzz_check.h"
#include "profile/price_journal/exchanges/pricing_table.h"
#include "profile/tests/signed_records/test_verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t flags = data[0];
  const std::size_t request_length = (std::size_t{data[1]} << 8) | data[2];
  if (request_length > size - 3) return 0;
  bw::PricingRowCells cells;
  cells.prepared_generation = (flags >> 1) & 7;
  cells.request.assign(data + 3, data + 3 + request_length);
  if ((flags & 1) != 0) {
    cells.response.emplace(data + 3 + request_length, data + size);
    cells.completed_generation = flags >> 4;
  }
  // The row's key is the id its request names, when the request reads at all.
  const std::string_view request_text(reinterpret_cast<const char*>(data + 3), request_length);
  if (auto unverified = bw::read_pending_text(request_text)) {
    cells.request_id = std::string(bw::pending_request_id(*unverified));
  }
  const bw::PricingSnapshot snapshot{bw::testing::installation_verifier(), 8};
  auto decoded = bw::decode_pricing_row(snapshot, cells);
  if (!decoded) return 0;
  FUZZ_CHECK(bw::pending_request_id(decoded->pending) == cells.request_id);
  FUZZ_CHECK(cells.prepared_generation >= 1 && cells.prepared_generation <= 8);
  FUZZ_CHECK(decoded->completed.has_value() == cells.response.has_value());
  if (decoded->completed) {
    FUZZ_CHECK(*cells.completed_generation >= cells.prepared_generation && *cells.completed_generation <= 8);
    auto written = bw::write_pricing_completion_text(*decoded->completed);
    FUZZ_CHECK(written.ok());
    auto again = bw::read_pricing_completion(decoded->pending, snapshot.verifier, *written);
    FUZZ_CHECK(again && *again == *decoded->completed);
  }
  return 0;
}
