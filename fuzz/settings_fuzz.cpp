// The settings document and its address rules: every address in accepted
// settings is a fixed point of its own normaliser, and each normaliser is
// idempotent on any text.
#include <string>

#include "client/settings/client_settings.h"
#include "fuzz/fuzz_check.h"

namespace {

template <class Normalise>
void check_idempotent(Normalise normalise, std::string_view text) {
  if (auto once = normalise(text)) {
    auto twice = normalise(*once);
    FUZZ_CHECK(twice && *twice == *once);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  check_idempotent(bw::normalize_https_origin, text);
  check_idempotent(bw::normalize_mrr_api_base, text);
  check_idempotent(bw::normalize_download_page, text);
  check_idempotent(bw::normalize_host_name, text);

  auto settings = bw::parse_client_settings(text);
  if (!settings) {
    FUZZ_CHECK(!bw::settings_error_text(settings.error()).empty());
    return 0;
  }
  FUZZ_CHECK(bw::normalize_https_origin(settings->service_origin) == settings->service_origin);
  FUZZ_CHECK(bw::normalize_mrr_api_base(settings->mrr_api_base) == settings->mrr_api_base);
  FUZZ_CHECK(bw::normalize_https_origin(settings->mrr_web_origin) == settings->mrr_web_origin);
  FUZZ_CHECK(bw::normalize_host_name(settings->public_socket_host) == settings->public_socket_host);
  FUZZ_CHECK(bw::normalize_https_origin(settings->exchange_rate_origin) ==
             settings->exchange_rate_origin);
  FUZZ_CHECK(bw::normalize_download_page(settings->download_page) == settings->download_page);
  return 0;
}
