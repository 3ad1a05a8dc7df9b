#pragma once
// The WebSocket upgrade of the live feed: the request written by hand and
// the check of the server's reply head.

#include <string>
#include <string_view>

#include "client/live_feed/live_feed_session.h"

namespace bw {

// The reply head is read up to and including its blank line, at most this long.
inline constexpr std::size_t kMaxUpgradeHeadBytes = 8192;

// The request lines, each ending CRLF, then the blank line.
std::string build_upgrade_request(std::string_view host, std::string_view web_origin,
                                  std::string_view key);

// Base64(SHA-1(key + the WebSocket GUID)), padded.
std::string websocket_accept_for(std::string_view key);

// The reply head (status line through the blank line) must be exactly a 101
// for this key: valid UTF-8, the exact status line, the accept value, an
// upgrade to websocket, a connection item "upgrade", and no extensions or
// subprotocol. Protocol otherwise.
Status<SocketError> check_websocket_upgrade(std::string_view head, std::string_view key);

}  // namespace bw
