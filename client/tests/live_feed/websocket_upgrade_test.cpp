/*
 * Checks both halves of the WebSocket opening handshake as plain text: the request the client
 * writes, and the verdict on the server's response head. Both hang on one key, since the accept
 * value in the response must be the one derived from the key in the request.
 */
#include "client/live_feed/websocket_upgrade.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bw {
namespace {

// The example key and accept value of the WebSocket standard.
constexpr std::string_view kKey = "dGhlIHNhbXBsZSBub25jZQ==";
// By the standard this is the Base64 form of the SHA-1 over the key followed by a fixed GUID, so
// it belongs to kKey alone and changes with it.
constexpr std::string_view kAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// Each header line passed in must bring its own line end; the last one added here makes the empty
// line that closes the head.
std::string head_with(std::string_view lines) {
  return "HTTP/1.1 101 Switching Protocols\r\n" + std::string(lines) + "\r\n";
}

TEST(WebSocketUpgrade, TheRequestIsWrittenExactly) {
  EXPECT_EQ(build_upgrade_request("feed.example", "https://web.example", kKey),
            "GET /socket.io/?EIO=4&transport=websocket HTTP/1.1\r\n"
            "Host: feed.example\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n"
            "Origin: https://web.example\r\n"
            "User-Agent: Velmorant-Brackenway/0.2.0-dev.1\r\n"
            "\r\n");
  EXPECT_EQ(websocket_accept_for(kKey), kAccept);
}

TEST(WebSocketUpgrade, OnlyAnExact101ForThisKeyPasses) {
  const std::string accept = "Sec-WebSocket-Accept: " + std::string(kAccept) + "\r\n";
  struct Case {
    const char* name;
    std::string head;
    bool accepted;
  };
  // Header names match in any case and values are trimmed, but the status line must match exactly.
  // Connection is read as a list, so "keep-alive, Upgrade" passes and "keep-alive" alone does not.
  // Of two Upgrade lines the last counts: h2c followed by websocket passes. A subprotocol or
  // extension is refused, as the request offered neither.
  const std::vector<Case> cases = {
      {"plain", head_with("Upgrade: websocket\r\nConnection: Upgrade\r\n" + accept), true},
      {"names in any case, values trimmed",
       head_with("UPGRADE:   WebSocket \r\nconnection:keep-alive, Upgrade\r\nsec-websocket-ACCEPT: " +
                 std::string(kAccept) + "\t\r\n"),
       true},
      {"a later duplicate wins",
       head_with("Upgrade: h2c\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + accept), true},
      {"status in another case",
       "HTTP/1.1 101 switching protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + accept + "\r\n",
       false},
      {"status 200", "HTTP/1.1 200 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + accept + "\r\n",
       false},
      {"no connection", head_with("Upgrade: websocket\r\n" + accept), false},
      {"connection without upgrade item", head_with("Upgrade: websocket\r\nConnection: keep-alive\r\n" + accept),
       false},
      {"no upgrade", head_with("Connection: Upgrade\r\n" + accept), false},
      {"subprotocol",
       head_with("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Protocol: chat\r\n" + accept), false},
      {"extensions",
       head_with("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Extensions: permessage-deflate\r\n" +
                 accept),
       false},
      {"wrong accept",
       head_with("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
                 "AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n"),
       false},
      {"no accept", head_with("Upgrade: websocket\r\nConnection: Upgrade\r\n"), false},
      {"line without colon", head_with("Upgrade: websocket\r\nConnection: Upgrade\r\nbroken\r\n" + accept), false},
      {"not UTF-8", head_with("Upgrade: websocket\r\nConnection: Upgrade\r\nX: \xff\r\n" + accept), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_websocket_upgrade(c.head, kKey).ok(), c.accepted) << c.name;
  }
}

}  // namespace
}  // namespace bw
