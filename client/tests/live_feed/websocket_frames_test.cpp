/*
 * Checks the WebSocket framing in both directions on plain byte strings, with no socket. Client
 * frames are encoded with a fixed mask and then unmasked here to compare the payload. Server bytes
 * go first through the header reader alone, then through take_server_frame, which takes frames off
 * the front of a buffer and gathers fragments in a second string that the caller keeps between
 * calls.
 */
#include "client/live_feed/websocket_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bw {
namespace {

// Four different bytes, so a payload masked from the wrong offset does not unmask to the same
// text.
constexpr std::array<std::uint8_t, 4> kMask{0x11, 0x22, 0x33, 0x44};

// XOR undoes itself, so applying the mask again gives the payload back. Pass the payload without
// header and mask: the mask index starts at 0 on its first byte.
std::string unmask(std::string_view masked) {
  std::string out(masked);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>(static_cast<std::uint8_t>(out[i]) ^ kMask[i % 4]);
  }
  return out;
}

// Takes numbers because a zero byte would end a string literal early when it is turned into a
// std::string.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A server frame with the 7- or 16-bit length.
std::string server_fragment(int first, const std::string& payload) {
  std::string out(1, static_cast<char>(first));
  if (payload.size() < 126) {
    // The high bit of this byte is the mask flag; a length below 126 leaves it clear, as a server
    // frame must.
    out.push_back(static_cast<char>(payload.size()));
  } else {
    // 0x7E announces a 16-bit length, high byte first: 16000 is 0x3E80 and goes out as 3E 80.
    // Payloads above 65535 bytes do not fit this form.
    out += bytes({0x7E, static_cast<int>(payload.size() >> 8), static_cast<int>(payload.size() & 0xFF)});
  }
  return out + payload;
}

TEST(WebSocketFrames, ClientFramesAreFinMaskedAndNeverUseTheLongLength) {
  struct Case {
    std::uint8_t opcode;
    std::size_t length;
    std::string head;  // first bytes before the mask
  };
  // 0x81 is the final-frame bit with opcode 1. The second byte is the mask bit 0x80 plus the
  // length: 2 gives 0x82 and 125 gives 0xFD. From 126 on it is 0xFE with two length bytes, so 1024
  // ends in 04 00.
  const std::vector<Case> cases = {
      {1, 2, bytes({0x81, 0x82})},                // "40"
      {1, 125, bytes({0x81, 0xFD})},
      {1, 126, bytes({0x81, 0xFE, 0x00, 0x7E})},
      {1, 1024, bytes({0x81, 0xFE, 0x04, 0x00})},
      {10, 5, bytes({0x8A, 0x85})},               // a pong of 5 bytes
      {10, 125, bytes({0x8A, 0xFD})},
  };
  for (const Case& c : cases) {
    const std::string payload(c.length, 'p');
    auto frame = encode_client_frame(c.opcode, payload, kMask);
    ASSERT_TRUE(frame) << c.length;
    EXPECT_EQ(frame->substr(0, c.head.size()), c.head) << c.length;
    EXPECT_EQ(frame->substr(c.head.size(), 4), bytes({0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(unmask(frame->substr(c.head.size() + 4)), payload);
  }
  // Text stops at 1024 bytes and control frames at 125, and opcode 16 does not fit in the four
  // opcode bits.
  for (auto [opcode, length] : std::vector<std::pair<std::uint8_t, std::size_t>>{
           {1, 1025}, {9, 126}, {10, 126}, {8, 126}, {16, 0}}) {
    auto frame = encode_client_frame(opcode, std::string(length, 'p'), kMask);
    ASSERT_FALSE(frame) << int{opcode} << " " << length;
    EXPECT_EQ(frame.error(), SocketError::Protocol);
  }
}

TEST(WebSocketFrames, ServerHeaderRules) {
  struct Case {
    const char* name;
    std::string buffer;
    bool accepted;
    std::size_t header_bytes = 0;
    std::size_t payload_bytes = 0;
  };
  // A length must use its shortest form, so 100 written in 16 bits is refused though it is in
  // range. The payload limit is 16384, 0x4000; 0x4001 is one too many. 0xC1 and 0x91 each set a
  // reserved bit.
  const std::vector<Case> cases = {
      {"text 5", bytes({0x81, 0x05}), true, 2, 5},
      {"text fragment", bytes({0x01, 0x7D}), true, 2, 125},
      {"continuation", bytes({0x80, 0x00}), true, 2, 0},
      {"16-bit 126", bytes({0x81, 0x7E, 0x00, 0x7E}), true, 4, 126},
      {"16-bit 16384", bytes({0x81, 0x7E, 0x40, 0x00}), true, 4, 16384},
      {"ping 125", bytes({0x89, 0x7D}), true, 2, 125},
      {"pong", bytes({0x8A, 0x00}), true, 2, 0},
      {"close", bytes({0x88, 0x02}), true, 2, 2},
      {"16-bit 16385", bytes({0x81, 0x7E, 0x40, 0x01}), false},
      {"16-bit 100", bytes({0x81, 0x7E, 0x00, 0x64}), false},
      {"64-bit", bytes({0x81, 0x7F}), false},
      {"masked", bytes({0x81, 0x85}), false},
      {"binary", bytes({0x82, 0x01}), false},
      {"reserved opcode 3", bytes({0x83, 0x01}), false},
      {"reserved opcode 11", bytes({0x8B, 0x00}), false},
      {"rsv1", bytes({0xC1, 0x01}), false},
      {"rsv3", bytes({0x91, 0x01}), false},
      {"ping 126", bytes({0x89, 0x7E}), false},
      {"fragmented ping", bytes({0x09, 0x01}), false},
  };
  for (const Case& c : cases) {
    auto header = read_server_frame_header(c.buffer);
    ASSERT_EQ(header.ok(), c.accepted) << c.name;
    if (!c.accepted) {
      EXPECT_EQ(header.error(), SocketError::Protocol) << c.name;
      continue;
    }
    // A header has three outcomes: an error, success without a value while bytes are still
    // missing, and success with the sizes.
    ASSERT_TRUE(header->has_value()) << c.name;
    EXPECT_EQ((*header)->header_bytes, c.header_bytes) << c.name;
    EXPECT_EQ((*header)->payload_bytes, c.payload_bytes) << c.name;
  }
}

TEST(WebSocketFrames, AHeaderIsJudgedAsSoonAsItsBytesAreThere) {
  EXPECT_FALSE(read_server_frame_header("")->has_value());
  EXPECT_FALSE(read_server_frame_header(bytes({0x81}))->has_value());
  EXPECT_FALSE(read_server_frame_header(bytes({0x81, 0x7E, 0x40}))->has_value());
  // Refused on its first two bytes, before any length or payload arrived.
  EXPECT_FALSE(read_server_frame_header(bytes({0x82, 0x7E})));
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

TEST(WebSocketFrames, WholeFramesAreTakenAndFragmentsGatheredUpToTheMessageLimit) {
  using Kind = ServerFrameAction::Kind;
  std::optional<std::string> partial;
  // Holds the fragments "42", "[" and "]" with a ping and a pong between them, then a frame that
  // announces 5 payload bytes and brings 2.
  std::string buffer = bytes({0x01, 0x02}) + "42" + bytes({0x89, 0x01}) + "p" + bytes({0x00, 0x01}) + "[" +
                       bytes({0x8A, 0x00}) + bytes({0x80, 0x01}) + "]" + bytes({0x81, 0x05}) + "ab";
  std::vector<std::pair<Kind, std::string>> seen;
  for (;;) {
    // Each call removes one whole frame from the buffer, which is what lets the loop reach
    // NeedMore and end.
    auto action = take_server_frame(buffer, partial);
    ASSERT_TRUE(action);
    if (action->kind == Kind::NeedMore) break;
    seen.emplace_back(action->kind, action->payload);
  }
  // A ping may come between fragments; the unfinished last frame stays buffered.
  EXPECT_EQ(seen, (std::vector<std::pair<Kind, std::string>>{
                      {Kind::None, ""}, {Kind::Ping, "p"}, {Kind::None, ""}, {Kind::None, ""}, {Kind::Message, "42[]"}}));
  EXPECT_EQ(buffer, bytes({0x81, 0x05}) + "ab");

  // 16,384 bytes in fragments make a message; one byte more is refused.
  for (std::size_t total : {std::size_t{16384}, std::size_t{16385}}) {
    partial.reset();
    // 16000 + 384 = 16384. Each fragment alone is within the limit, so the refusal at 16385 can
    // come only from the sum.
    std::string fragments = server_fragment(0x01, std::string(16000, 'a')) +
                            server_fragment(0x80, std::string(total - 16000, 'b'));
    auto first = take_server_frame(fragments, partial);
    ASSERT_TRUE(first);
    auto last = take_server_frame(fragments, partial);
    EXPECT_EQ(last.ok(), total == 16384) << total;
    if (last) {
      EXPECT_EQ(last->payload.size(), total);
    }
  }
}

}  // namespace
}  // namespace bw
