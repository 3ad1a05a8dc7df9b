// The demonstration's settings file: any text is either refused with a line
// naming the member or gives addresses that pass the settings file's own
// checks and resolve entries that name loopback only.
#include <string>

#include "app/launch/demo_settings.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  const auto settings = bw::parse_demo_settings(text);
  if (!settings) {
    FUZZ_CHECK(settings.error().starts_with("demo settings: "));
    return 0;
  }
  FUZZ_CHECK(bw::normalize_mrr_api_base(settings->mrr_api_base) == settings->mrr_api_base);
  FUZZ_CHECK(bw::normalize_https_origin(settings->service_origin) == settings->service_origin);
  FUZZ_CHECK(settings->mrr_resolve.ends_with(":127.0.0.1"));
  FUZZ_CHECK(settings->service_resolve.ends_with(":127.0.0.1"));
  FUZZ_CHECK(bw::normalize_https_origin(settings->exchange_rate_origin) == settings->exchange_rate_origin);
  FUZZ_CHECK(settings->exchange_rate_resolve.ends_with(":127.0.0.1"));
  FUZZ_CHECK(settings->ca_bundle.starts_with("/"));
  FUZZ_CHECK(settings->live_feed_port != 0);
  return 0;
}
