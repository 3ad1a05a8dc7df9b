// The readers of the profile folder's marker records on arbitrary bytes:
// the file and identity bindings, the three initialization records and the
// credential selection intent.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/strict_json.h"
#include "profile/open_profile/initialization/binding_records.h"
#include "profile/open_profile/initialization/initialization_records.h"
#include "profile/open_profile/initialization/selection_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)bw::read_identity_binding_from_bytes(text);
  if (auto tree = bw::parse_strict_json(text)) (void)bw::read_file_binding_json(*tree);
  (void)bw::parse_initialization_intent(text);
  (void)bw::parse_initialization_binding(text);
  (void)bw::parse_initialization_completion(text);
  (void)bw::parse_selection_intent(text);
  return 0;
}
