// The bounded reader of public marketplace JSON on arbitrary bytes; the
// limit is taken from the first byte so both the length and the grammar are
// exercised.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/json_bounded/bounded_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = static_cast<std::size_t>(data[0]) * 64;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)bw::parse_json_value_bounded(text, limit);
  return 0;
}
