// The exchange-rate service's reply: any body and age header is either
// refused or gives exactly the eight rates, each finite and in range, with
// USD at 1 and a received time not after the attempt.
#include <cmath>
#include <string>

#include "desktop/exchange_rates/rate_reply.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  // The first line is the age header, the rest the body.
  const std::size_t line_end = text.find('\n');
  const std::optional<std::string> age =
      line_end == std::string_view::npos ? std::nullopt : std::optional<std::string>(text.substr(0, line_end));
  const std::string_view body = line_end == std::string_view::npos ? text : text.substr(line_end + 1);
  const std::uint64_t now = 1'800'000'000;
  if (const auto rates = bw::read_rate_reply(200, age, body, now)) {
    FUZZ_CHECK(rates->received_at <= now);
    FUZZ_CHECK(rates->rates.size() == 8);
    FUZZ_CHECK(rates->rates.at("USD") == 1.0);
    for (const auto& [code, rate] : rates->rates) FUZZ_CHECK(std::isfinite(rate) && rate >= 1e-30 && rate <= 1e30);
  }
  return 0;
}
