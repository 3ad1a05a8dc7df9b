#pragma once
// WebSocket frames of the live feed, as pure functions over bytes: the
// client's own frames (always FIN, always masked, never the 64-bit length)
// and the rules every server frame header must meet.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/live_feed/live_feed_session.h"

namespace bw {

inline constexpr std::size_t kMaxClientFramePayload = 1024;
inline constexpr std::size_t kMaxControlFramePayload = 125;
inline constexpr std::size_t kMaxServerFramePayload = 16384;
inline constexpr std::size_t kMaxReceiveBufferBytes = 16398;
inline constexpr std::size_t kMaxMessageBytes = 16384;

inline constexpr std::uint8_t kOpContinuation = 0;
inline constexpr std::uint8_t kOpText = 1;
inline constexpr std::uint8_t kOpClose = 8;
inline constexpr std::uint8_t kOpPing = 9;
inline constexpr std::uint8_t kOpPong = 10;

// A complete client frame with the masking key `mask`; Protocol for a payload
// over 1,024 bytes, or over 125 for a control frame (opcode 8 and up), or an
// opcode over 15.
Result<std::string, SocketError> encode_client_frame(std::uint8_t opcode, std::string_view payload,
                                                     const std::array<std::uint8_t, 4>& mask);

struct ServerFrameHeader {
  bool fin = false;
  std::uint8_t opcode = 0;
  std::size_t header_bytes = 0;   // 2, or 4 with the 16-bit length
  std::size_t payload_bytes = 0;
};

// The header at the start of `buffer` judged by the server frame rules as
// soon as its bytes are there: nothing while they are not (more must be
// read), Protocol on the first rule it breaks, even before the payload.
Result<std::optional<ServerFrameHeader>, SocketError> read_server_frame_header(
    std::string_view buffer);

// What one whole server frame at the start of the receive buffer asks for.
struct ServerFrameAction {
  enum class Kind : std::uint8_t {
    NeedMore,  // no whole frame buffered yet
    None,      // consumed: a pong, or a fragment of an unfinished message
    Message,   // a complete text message (its bytes not yet checked as UTF-8)
    Ping,      // answer with a pong carrying `payload`
    Close,     // the peer closed the connection
  };
  Kind kind = Kind::NeedMore;
  std::string payload;
};

// Removes the first whole frame from `buffer` and acts on it, gathering
// fragments of a text message in `partial` (absent when none is open):
// Protocol for a header breaking the rules, a continuation without an open
// message, a text frame while one is open, or a message over 16,384 bytes.
Result<ServerFrameAction, SocketError> take_server_frame(std::string& buffer,
                                                         std::optional<std::string>& partial);

}  // namespace bw
