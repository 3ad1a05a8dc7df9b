// Reading a stored shared-rate recommendation for one member: any bytes are
// answered without a crash, and a quote found usable lies inside its window
// with more than 30 s left.
#include <cstdint>
#include <string>

#include "app/pricing/cohort/cohort_quote.h"
#include "core/json/json_values.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bw::Json reply = bw::Json::parse(bw::fuzz::as_text(data, size), nullptr, false);
  if (reply.is_discarded()) return 0;
  constexpr std::uint64_t kNow = 1'800'000'060;
  auto entries = bw::find_member_entries(reply, "7");
  if (entries.ok()) {
    FUZZ_CHECK(entries->quote != nullptr && entries->cohort_entry != nullptr);
    (void)bw::economics_match_quote(std::nullopt, *entries->quote);
  }
  if (bw::check_shared_quote_time(reply, kNow).ok()) {
    const auto issued = bw::u64_member(reply, "issued_at");
    const auto expires = bw::u64_member(reply, "expires_at");
    FUZZ_CHECK(issued && expires && *issued <= kNow && *expires > kNow + 30 && *expires - *issued <= 120);
  }
  return 0;
}
