/*
 * Feeds single text messages to handle_socket_message and checks whether each is accepted, what it
 * replies, which rig id it yields and what it leaves in the SocketSession. The session is what
 * carries over from call to call, so a test brings it to a stage by sending the open, connect and
 * version messages in that order. The cases then cover the whole conversation, the limits of the
 * open packet, messages refused at a given stage, and the length limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/live_feed/live_feed_session.h"
#include "core/json/json.h"

namespace bw {
namespace {

// The leading 0 is the Engine.IO open type and its JSON follows directly. The two ping times add
// up to the idle limit checked below: 25000 + 20000 = 45000 ms.
constexpr std::string_view kOpenPacket =
    R"(0{"sid":"abc","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})";
// In 40 the 4 is an Engine.IO message and the 0 a Socket.IO connect; in 42 the 2 makes it an
// event.
constexpr std::string_view kConnectPacket = R"(40{"sid":"xyz"})";
constexpr std::string_view kVersionEvent = R"(42["version",1000])";
// Compared with the reply as a whole string, so member order and spacing count.
constexpr std::string_view kRegister = R"(42["register",{"version":1000,"ref":"/rigs/sha256"}])";
constexpr std::string_view kJoin = R"(42["join","sha256"])";

// The hint is pasted in as it stands, so it must already be JSON text: rental("[1]") gives
// 42["pub_rental_start",[1]].
std::string rental(std::string_view hint) { return R"(42["pub_rental_start",)" + std::string(hint) + "]"; }

// Uses EXPECT because ASSERT returns without a value, which does not compile in a function that
// returns a session. A refused step is reported and the session still comes back.
SocketSession registered_session() {
  SocketSession session;
  EXPECT_TRUE(handle_socket_message(session, kOpenPacket));
  EXPECT_TRUE(handle_socket_message(session, kConnectPacket));
  EXPECT_TRUE(handle_socket_message(session, kVersionEvent));
  return session;
}

TEST(SocketMessages, TheConversationInOrderGivesItsRepliesAndTheRigId) {
  SocketSession session;
  auto open = handle_socket_message(session, kOpenPacket);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->replies, std::vector<std::string>{"40"});
  EXPECT_EQ(session.idle_limit_ms, 45000U);

  auto connect = handle_socket_message(session, kConnectPacket);
  ASSERT_TRUE(connect);
  EXPECT_TRUE(connect->replies.empty());

  auto version = handle_socket_message(session, kVersionEvent);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->replies, (std::vector<std::string>{std::string(kRegister), std::string(kJoin)}));
  // Each is a Socket.IO event packet: "42", then a JSON array of the event
  // name and its argument, read here as the server reads it.
  ASSERT_EQ(version->replies.size(), 2U);
  for (const std::string& reply : version->replies) ASSERT_EQ(reply.substr(0, 2), "42");
  // With exceptions turned off, a malformed reply parses to a discarded value, which equals no
  // array, so the check fails without throwing.
  EXPECT_EQ(Json::parse(version->replies[0].substr(2), nullptr, false),
            Json::array({"register", Json{{"version", 1000}, {"ref", "/rigs/sha256"}}}));
  EXPECT_EQ(Json::parse(version->replies[1].substr(2), nullptr, false),
            Json::array({"join", "sha256"}));

  auto ping = handle_socket_message(session, "2");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->replies, std::vector<std::string>{"3"});

  auto start = handle_socket_message(session, rental(R"({"algo":"sha256","algoname":"SHA256","rigid":"123456"})"));
  ASSERT_TRUE(start);
  EXPECT_EQ(start->rig_id, "123456");
  EXPECT_TRUE(start->replies.empty());

  // The positional form of the hint is the same record.
  auto positional = handle_socket_message(session, rental(R"(["sha256","SHA256","9"])"));
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->rig_id, "9");

  // Another event name is ignored and changes nothing.
  auto other = handle_socket_message(session, R"(42["pub_rental_start_scrypt",{"x":1}])");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->replies.empty());
  EXPECT_FALSE(other->rig_id);
}

TEST(SocketMessages, OpenPacketRules) {
  struct Case {
    std::string payload;
    bool accepted;
  };
  // Several cases sit on an edge: a ping timeout of 999 is refused and 1000 passes, an interval of
  // 60001 is refused, and maxPayload passes at 10000000 but not at 0 or 10000001. A null
  // maxPayload counts as absent in the object form, while the array form may not leave it out.
  const std::vector<Case> cases = {
      {R"({"sid":"a","upgrades":[],"pingInterval":1000,"pingTimeout":60000})", true},  // no maxPayload
      {R"({"sid":"a","upgrades":[],"pingInterval":1000,"pingTimeout":1000,"maxPayload":null})", true},
      {R"(["a",[],2000,2000,10000000])", true},
      {R"({"sid":"a","upgrades":[],"pingInterval":25000,"pingTimeout":999})", false},
      {R"({"sid":"a","upgrades":[],"pingInterval":60001,"pingTimeout":1000})", false},
      {R"({"sid":"a","upgrades":["polling"],"pingInterval":1000,"pingTimeout":1000})", false},
      {R"({"sid":"a","upgrades":[],"pingInterval":1000,"pingTimeout":1000,"maxPayload":0})", false},
      {R"({"sid":"a","upgrades":[],"pingInterval":1000,"pingTimeout":1000,"maxPayload":10000001})", false},
      {R"({"sid":"a","upgrades":[],"pingInterval":1000,"pingTimeout":1000,"extra":1})", false},
      {R"({"sid":"","upgrades":[],"pingInterval":1000,"pingTimeout":1000})", false},
      {R"({"sid":")" + std::string(129, 's') + R"(","upgrades":[],"pingInterval":1000,"pingTimeout":1000})", false},
      {R"({"sid":"a","upgrades":[],"pingInterval":1000.0,"pingTimeout":1000})", false},
      {R"({"sid":"a","sid":"b","upgrades":[],"pingInterval":1000,"pingTimeout":1000})", false},
      {R"(["a",[],2000,2000])", false},  // the array form names every member
      {R"({"sid":"a","upgrades":[],"pingInterval":1000,"pingTimeout":1000}x)", false},
  };
  for (const Case& c : cases) {
    SocketSession session;
    auto outcome = handle_socket_message(session, "0" + c.payload);
    EXPECT_EQ(outcome.has_value(), c.accepted) << c.payload;
    // A refused open must not leave the session half changed, so the flag has to agree with the
    // outcome.
    EXPECT_EQ(session.opened, c.accepted) << c.payload;
  }
}

TEST(SocketMessages, OutOfOrderRepeatedAndUnknownMessagesAreRefused) {
  struct Case {
    const char* name;
    int state;  // 0 fresh, 1 opened, 2 connected, 3 registered
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty", 3, ""},
      {"ping before open", 0, "2"},
      {"connect before open", 0, std::string(kConnectPacket)},
      {"second open", 1, std::string(kOpenPacket)},
      {"engine close", 1, "1"},
      {"noop", 1, "6"},
      {"ping with more", 1, "2probe"},
      {"disconnect", 2, "41"},
      {"connect error", 2, R"(44{"message":"no"})"},
      {"second connect", 2, std::string(kConnectPacket)},
      {"connect with pid", 1, R"(40{"sid":"x","pid":"y"})"},
      {"event before connect", 1, std::string(kVersionEvent)},
      {"version 1001", 2, R"(42["version",1001])"},
      {"version 1000.0", 2, R"(42["version",1000.0])"},
      {"second version", 3, std::string(kVersionEvent)},
      {"rental before version", 2, rental(R"({"algo":"sha256","algoname":"S","rigid":"1"})")},
      {"rental algo", 3, rental(R"({"algo":"SHA256","algoname":"S","rigid":"1"})")},
      {"rental leading zero", 3, rental(R"({"algo":"sha256","algoname":"S","rigid":"0123"})")},
      {"rental 19 digits", 3, rental(R"({"algo":"sha256","algoname":"S","rigid":"1234567890123456789"})")},
      {"rental numeric rigid", 3, rental(R"({"algo":"sha256","algoname":"S","rigid":123})")},
      {"rental empty algoname", 3, rental(R"({"algo":"sha256","algoname":"","rigid":"1"})")},
      {"rental extra member", 3, rental(R"({"algo":"sha256","algoname":"S","rigid":"1","x":1})")},
      {"rental two arguments", 3, R"(42["pub_rental_start",{"algo":"sha256","algoname":"S","rigid":"1"},1])"},
      {"event name not text", 3, R"(42[1,2])"},
      {"event name too long", 3, R"(42[")" + std::string(65, 'e') + R"(",1])"},
      {"event not an array", 3, R"(42{"a":1})"},
      {"binary event", 3, R"(45["x",1])"},
      {"too long", 3, std::string(16385, '4')},
  };
  for (const Case& c : cases) {
    SocketSession session;
    // The state number is the count of steps replayed: state 2 sends open and connect and leaves
    // out the version. It can't go above 3, the length of this array.
    const std::string_view steps[] = {kOpenPacket, kConnectPacket, kVersionEvent};
    for (int i = 0; i < c.state; ++i) {
      // A setup step that failed would let the case pass for the wrong reason, since a session at
      // an earlier stage refuses more messages.
      ASSERT_TRUE(handle_socket_message(session, steps[i]));
    }
    EXPECT_FALSE(handle_socket_message(session, c.message)) << c.name;
  }
}

TEST(SocketMessages, AnIgnoredEventAtTheLengthLimitIsStillRead) {
  SocketSession session = registered_session();
  std::string message = R"(42["other",")";
  // The opening text has 12 characters and the closing quote and bracket take 2, so 16384 - 12 - 2
  // = 16370 letters bring the message exactly to the limit. One character more is the "too long"
  // case above.
  message.append(16384 - message.size() - 2, 'x');
  message.append("\"]");
  ASSERT_EQ(message.size(), 16384U);
  EXPECT_TRUE(handle_socket_message(session, message));
}

}  // namespace
}  // namespace bw
