// The live feed's Engine.IO / socket.io message reader: the input is split
// at line feeds into messages handed to one session in order.
#include <string>

#include "client/live_feed/live_feed_session.h"
#include "core/protocol/value_formats.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = bw::fuzz::as_text(data, size);
  bw::SocketSession session;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view message = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const bw::SocketSession before = session;
    auto outcome = bw::handle_socket_message(session, message);
    if (!outcome) return 0;  // the socket would end here
    // The session only moves forward, one step per message.
    FUZZ_CHECK(session.opened || !before.opened);
    FUZZ_CHECK(session.connected || !before.connected);
    FUZZ_CHECK(session.registered || !before.registered);
    FUZZ_CHECK(!session.connected || session.opened);
    FUZZ_CHECK(!session.registered || session.connected);
    if (session.opened) FUZZ_CHECK(session.idle_limit_ms >= 2000 && session.idle_limit_ms <= 120000);
    if (outcome->rig_id) {
      FUZZ_CHECK(before.registered);
      FUZZ_CHECK(bw::parse_numeric_id(*outcome->rig_id).ok());
    }
    FUZZ_CHECK(outcome->replies.size() <= 2);
  }
  return 0;
}
