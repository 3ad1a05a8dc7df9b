// The strict JSON reader: any accepted text's compact form reads back as the
// same value, and the looser bounded reader reads it as the same value too.
#include "core/json/canonical_json.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  auto value = bw::parse_strict_json(text);
  auto bounded = bw::parse_bounded_json(text);
  if (!value) return 0;
  FUZZ_CHECK(bounded && bw::json_equal(*value, *bounded));
  FUZZ_CHECK(!bw::has_bom_or_nul(text));

  auto compact = bw::compact_json(*value);
  if (!compact) return 0;
  auto again = bw::parse_strict_json(*compact);
  FUZZ_CHECK(again && bw::json_equal(*value, *again));
  auto compact_again = bw::compact_json(*again);
  FUZZ_CHECK(compact_again && *compact_again == *compact);
  return 0;
}
