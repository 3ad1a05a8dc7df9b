// The `presentation` member of the stored profile document: accepted
// settings are written in the one stored form, which reads back as the same
// settings and writes the same bytes again.
#include <string>

#include "core/json/strict_json.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/member_text.h"
#include "profile/documents/presentation_settings.h"

namespace {

std::string written(const bw::PresentationSettings& value) { return bw::fuzz::member_text(bw::write_presentation_settings, value); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto tree = bw::parse_strict_json(bw::fuzz::as_text(data, size));
  if (!tree) return 0;
  auto settings = bw::read_presentation_settings(*tree);
  if (!settings) {
    FUZZ_CHECK(!settings.error().message.empty());
    return 0;
  }
  const std::string once = written(*settings);
  auto again_tree = bw::parse_strict_json(once);
  FUZZ_CHECK(again_tree.has_value());
  auto again = bw::read_presentation_settings((*again_tree)["presentation"]);
  FUZZ_CHECK(again && *again == *settings);
  FUZZ_CHECK(written(*again) == once);
  return 0;
}
