// The readers of the three layout records: the per-user layout value,
// layout.json and provider-nonce-binding.json, on any bytes. They must
// refuse or read, never crash; a read record's data root goes through the
// folder path builder as the layout check uses it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "profile/store/files/storage_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto locator = bw::read_admitted_locator(text)) (void)bw::layout_folder_paths(locator->layout.data_root.resolved_path);
  if (auto layout = bw::read_admitted_layout_record(text)) (void)bw::layout_folder_paths(layout->data_root.resolved_path);
  (void)bw::read_authority_binding(text);
  return 0;
}
