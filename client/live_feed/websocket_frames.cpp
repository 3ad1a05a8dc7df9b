/*
 * Builds masked client frames and takes server frames off the front of a receive buffer, refusing
 * whatever this feed does not expect. Reading works in two steps: the header is decoded without
 * touching the buffer, and the frame is removed only once its payload has fully arrived. Text
 * split over several frames gathers in the caller's `partial`, which must be kept between calls
 * together with the buffer. An error is final for the connection, since the frame may already have
 * been removed.
 */
#include "client/live_feed/websocket_frames.h"

namespace bw {

Result<std::string, SocketError> encode_client_frame(std::uint8_t opcode, std::string_view payload,
                                                     const std::array<std::uint8_t, 4>& mask) {
  if (opcode > 15 || payload.size() > kMaxClientFramePayload ||
      (opcode >= kOpClose && payload.size() > kMaxControlFramePayload)) {
    return Err{SocketError::Protocol};
  }
  std::string frame;
  // Eight is the largest header written here: two bytes, two of extended length and four of mask.
  frame.reserve(8 + payload.size());
  frame.push_back(static_cast<char>(0x80U | opcode));
  if (payload.size() <= 125) {
    frame.push_back(static_cast<char>(0x80U | payload.size()));
  } else {
    // 0xFE is the mask bit with length code 126, which announces a 16-bit big-endian length: 300
    // bytes give FE 01 2C.
    frame.push_back(static_cast<char>(0xFEU));
    frame.push_back(static_cast<char>((payload.size() >> 8) & 0xFFU));
    frame.push_back(static_cast<char>(payload.size() & 0xFFU));
  }
  for (std::uint8_t b : mask) frame.push_back(static_cast<char>(b));
  for (std::size_t i = 0; i < payload.size(); ++i) {
    frame.push_back(static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ mask[i % 4]));
  }
  return frame;
}

// An empty optional means more bytes are needed, an error that no further bytes can help.
Result<std::optional<ServerFrameHeader>, SocketError> read_server_frame_header(
    std::string_view buffer) {
  if (buffer.size() < 2) return std::optional<ServerFrameHeader>{};
  const auto first = static_cast<std::uint8_t>(buffer[0]);
  const auto second = static_cast<std::uint8_t>(buffer[1]);
  ServerFrameHeader header;
  header.fin = (first & 0x80U) != 0;
  header.opcode = first & 0x0FU;
  // Reserved bits need an extension, and a server must not mask its frames.
  if ((first & 0x70U) != 0 || (second & 0x80U) != 0) return Err{SocketError::Protocol};
  switch (header.opcode) {
    case kOpContinuation:
    case kOpText:
    case kOpClose:
    case kOpPing:
    case kOpPong:
      break;
    default:
      return Err{SocketError::Protocol};  // binary (2) and the reserved opcodes
  }
  const std::size_t length7 = second & 0x7FU;
  const bool control = header.opcode >= kOpClose;
  if (control && (!header.fin || length7 >= 126)) return Err{SocketError::Protocol};
  // Code 127 announces a 64-bit length, which is refused before those bytes are read.
  if (length7 == 127) return Err{SocketError::Protocol};
  if (length7 < 126) {
    header.header_bytes = 2;
    header.payload_bytes = length7;
    return std::optional<ServerFrameHeader>{header};
  }
  if (buffer.size() < 4) return std::optional<ServerFrameHeader>{};
  // The casts to unsigned keep a byte such as 0xC8 from turning negative where char is signed.
  const std::size_t length16 = (static_cast<std::size_t>(static_cast<std::uint8_t>(buffer[2])) << 8) |
                               static_cast<std::uint8_t>(buffer[3]);
  // Lengths below 126 must use the short form, so 00 05 here is refused.
  if (length16 < 126 || length16 > kMaxServerFramePayload) return Err{SocketError::Protocol};
  header.header_bytes = 4;
  header.payload_bytes = length16;
  return std::optional<ServerFrameHeader>{header};
}

Result<ServerFrameAction, SocketError> take_server_frame(std::string& buffer,
                                                         std::optional<std::string>& partial) {
  using Kind = ServerFrameAction::Kind;
  BW_TRY(auto header, read_server_frame_header(buffer));
  if (!header || buffer.size() < (header)->header_bytes + (header)->payload_bytes) {
    return ServerFrameAction{};
  }
  const ServerFrameHeader frame = *header;
  ServerFrameAction action;
  action.payload = buffer.substr(frame.header_bytes, frame.payload_bytes);
  buffer.erase(0, frame.header_bytes + frame.payload_bytes);
  switch (frame.opcode) {
    case kOpText:
      // A new text frame may not start while a split message is unfinished.
      if (partial) return Err{SocketError::Protocol};
      if (frame.fin) {
        action.kind = Kind::Message;
      } else {
        partial = std::move(action.payload);
        action.payload.clear();
        action.kind = Kind::None;
      }
      return action;
    case kOpContinuation:
      // The cap is checked before appending, so `partial` never grows past it by a continuation.
      if (!partial || partial->size() + action.payload.size() > kMaxMessageBytes) {
        return Err{SocketError::Protocol};
      }
      partial->append(action.payload);
      action.payload.clear();
      action.kind = Kind::None;
      if (frame.fin) {
        action.kind = Kind::Message;
        action.payload = std::move(*partial);
        // A moved-from string still leaves the optional filled; without the reset the next text
        // frame would be refused.
        partial.reset();
      }
      return action;
    case kOpClose:
      action.kind = Kind::Close;
      return action;
    // Control frames leave `partial` alone, so a ping between two fragments does not disturb the
    // message. Its payload stays in the action for the caller.
    case kOpPing:
      action.kind = Kind::Ping;
      return action;
    default:
      action.kind = Kind::None;  // a pong
      action.payload.clear();
      return action;
  }
}

}  // namespace bw
