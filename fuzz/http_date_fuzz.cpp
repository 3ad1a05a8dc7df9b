// Retry-After and HTTP dates. The first eight bytes (little-endian) are the
// current time, the rest the header value. The wait is never above its cap,
// and a date later than now gives exactly the seconds up to it.
#include <cstring>

#include "client/http/retry_after.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t now = 0;
  for (std::size_t i = 0; i < 8; ++i) now |= static_cast<std::uint64_t>(data[i]) << (8 * i);
  const std::string_view value = bw::fuzz::as_text(data + 8, size - 8);

  const std::uint64_t wait = bw::parse_retry_after(value, now);
  FUZZ_CHECK(wait <= bw::kMaxRetryAfterSeconds);
  if (auto date = bw::parse_http_date(value, now)) {
    if (*date > now && value.size() <= 80) {
      const std::uint64_t expected = std::min(*date - now, bw::kMaxRetryAfterSeconds);
      FUZZ_CHECK(wait == expected);
    }
  }
  return 0;
}
