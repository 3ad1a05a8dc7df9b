// The live feed's server frame reader: the input is fed in chunks of up to
// 4,096 bytes, as the socket reads them, and every whole frame is taken.
#include <optional>
#include <string>

#include "client/live_feed/websocket_frames.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Kind = bw::ServerFrameAction::Kind;
  std::string_view input = bw::fuzz::as_text(data, size);
  std::string buffer;
  std::optional<std::string> partial;
  while (!input.empty()) {
    const std::size_t chunk = std::min<std::size_t>(input.size(), 4096);
    if (buffer.size() + chunk > bw::kMaxReceiveBufferBytes) return 0;  // the socket's refusal
    buffer.append(input.substr(0, chunk));
    input.remove_prefix(chunk);
    for (;;) {
      const std::size_t before = buffer.size();
      auto action = bw::take_server_frame(buffer, partial);
      if (!action) {
        FUZZ_CHECK(action.error() == bw::SocketError::Protocol);
        return 0;
      }
      if (action->kind == Kind::NeedMore) {
        FUZZ_CHECK(buffer.size() == before);
        break;
      }
      FUZZ_CHECK(buffer.size() < before);
      if (partial) FUZZ_CHECK(partial->size() <= bw::kMaxMessageBytes);
      switch (action->kind) {
        case Kind::Message:
          FUZZ_CHECK(action->payload.size() <= bw::kMaxMessageBytes);
          break;
        case Kind::Ping:
          FUZZ_CHECK(action->payload.size() <= bw::kMaxControlFramePayload);
          break;
        default:
          break;
      }
    }
  }
  return 0;
}
