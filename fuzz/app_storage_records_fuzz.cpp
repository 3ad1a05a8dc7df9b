// The readers of the layout value, the import record and the completion
// marker: any bytes give a record or the one refusal, and an accepted
// layout value re-encodes its layout deterministically.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/storage/layout_records.h"
#include "core/json/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  auto marker = bw::read_layout_marker(bytes);
  if (marker) {
    auto layout = bw::parse_strict_json(marker->layout_bytes);
    if (!layout) __builtin_trap();
    auto again = bw::encode_storage_record(*layout);
    if (!again || *again != marker->layout_bytes) __builtin_trap();
  }
  auto record = bw::read_import_record(bytes);
  if (record && record->bytes != bytes) __builtin_trap();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)bw::read_completion_marker(text, "0123456789abcdef0123456789abcdef",
                                   bw::FileBinding{7, 5, "/home/u/.local/share/Velmorant/Brackenway"});
  return 0;
}
