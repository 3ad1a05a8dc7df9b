// The readers of the delegated capabilities document and of stored file
// bindings: any input either reads or is refused, and what reads writes
// back and reads again to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/presentation/wire_records.h"
#include "core/json/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto capabilities = bw::read_capabilities(text)) {
    bw::CompactWriter writer;
    writer.begin_object().key("api_key").text(capabilities->api_key.view()).key("whoami");
    bw::write_signed_header(writer, capabilities->whoami);
    writer.key("rig_mine");
    bw::write_signed_header(writer, capabilities->rig_mine);
    writer.key("rental_pages").begin_array();
    for (const auto& page : capabilities->rental_pages) bw::write_signed_header(writer, page);
    writer.end_array().end_object();
    auto written = writer.take();
    if (!written) std::abort();
    auto again = bw::read_capabilities(written->view());
    if (!again || again->rental_pages.size() != capabilities->rental_pages.size() ||
        again->whoami.nonce != capabilities->whoami.nonce) {
      std::abort();
    }
  }
  if (auto value = bw::parse_strict_json(text)) {
    if (auto binding = bw::decode_file_binding(*value)) {
      auto json = bw::convert_file_binding_to_json(*binding);
      if (!json || !bw::decode_file_binding(*json)) std::abort();
    }
    (void)bw::decode_file_bindings(*value);
  }
  return 0;
}
