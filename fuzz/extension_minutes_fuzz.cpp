// The extension duration texts of the window: an accepted pair is all ASCII
// digits of the allowed lengths, and its total is hours * 60 + minutes
// within one week. The input is split at its first NUL into the two texts.
#include <string>

#include "app/account/rigs/extension_review.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  const std::size_t cut = text.find('\0');
  const std::string_view hours = text.substr(0, cut);
  const std::string_view minutes = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
  const auto total = bw::parse_extension_minutes(hours, minutes);
  if (!total) return 0;
  FUZZ_CHECK(hours.size() >= 1 && hours.size() <= 3 && minutes.size() >= 1 && minutes.size() <= 2);
  FUZZ_CHECK(std::stoul(std::string(minutes)) <= 59);
  FUZZ_CHECK(*total == std::stoul(std::string(hours)) * 60 + std::stoul(std::string(minutes)));
  FUZZ_CHECK(*total >= 1 && *total <= 10'080);
  return 0;
}
