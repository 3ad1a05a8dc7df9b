// The live feed's check of the WebSocket upgrade reply head. The key is
// fixed, so a head passes only when it carries that key's accept value.
#include <string>

#include "client/live_feed/websocket_upgrade.h"
#include "core/util/utf8.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view head = bw::fuzz::as_text(data, size);
  constexpr std::string_view kKey = "dGhlIHNhbXBsZSBub25jZQ==";
  if (bw::check_websocket_upgrade(head, kKey)) {
    FUZZ_CHECK(bw::is_valid_utf8(head));
    FUZZ_CHECK(head.starts_with("HTTP/1.1 101 Switching Protocols"));
    FUZZ_CHECK(head.find(bw::websocket_accept_for(kKey)) != std::string_view::npos);
  }
  return 0;
}
