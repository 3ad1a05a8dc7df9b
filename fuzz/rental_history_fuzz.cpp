// The rental history reader over arbitrary reply bodies; the first byte picks
// the requested window so every start's window rules are reached. An
// accepted page must answer the window it was read for.
#include <cstddef>
#include <cstdint>

#include "client/public_pages/rental_history_reader.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint32_t start = 25U * (data[0] % 5U);  // 0 to 100
  const auto body = bw::fuzz::as_text(data + 1, size - 1);
  auto page = bw::parse_rental_history(body, "12345", start);
  if (page) {
    FUZZ_CHECK(page->start == start && start <= 75);
    FUZZ_CHECK(page->rows.size() <= 25);
    FUZZ_CHECK(page->start + page->rows.size() <= page->total_records || page->rows.empty());
    for (const auto& row : page->rows) {
      FUZZ_CHECK(row.started.hour < 24 && row.ended.minute < 60);
      FUZZ_CHECK(!row.price.empty());
    }
  }
  return 0;
}
