// The live feed socket against a scripted TLS peer on 127.0.0.1, for what a
// real socket.io server never sends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/live_feed/public_socket_slot.h"
#include "client/live_feed/live_feed_session.h"
#include "client/live_feed/tls_channel.h"
#include "client/live_feed/websocket_upgrade.h"
#include "client/settings/client_settings.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"
#include "testing/net/dripping_hello_peer.h"
#include "testing/net/scripted_websocket_peer.h"
#include "testing/net/test_pki.h"

namespace bw {
namespace {

using namespace std::chrono_literals;
using bw::testing::ClientFrame;
using bw::testing::DrippingHelloPeer;
using bw::testing::PeerStep;
using bw::testing::ScriptedWebSocketPeer;
using bw::testing::server_frame;
using bw::testing::server_text;

// The leading 0 marks an engine.io open packet. Its two ping times add up to the idle limit that
// the tests step over: 1000 + 1000 = 2000 ms.
constexpr std::string_view kOpen =
    R"(0{"sid":"s1","upgrades":[],"pingInterval":1000,"pingTimeout":1000,"maxPayload":1000000})";
// In the packets below, 4 is an engine.io message; the second digit is socket.io's, 0 for connect
// and 2 for an event.
constexpr std::string_view kConnect = R"(40{"sid":"c1"})";
constexpr std::string_view kVersion = R"(42["version",1000])";
constexpr std::string_view kRental = R"(42["pub_rental_start",{"algo":"sha256","algoname":"SHA256","rigid":"4711"}])";

using Event = Result<std::optional<std::string>, SocketError>;

// Holds what a socket borrows: the test CA, the clock, the random source and the stop flag. Peers
// and sockets are locals of the tests, so they are gone before these members are.
class LiveFeedSocket : public ::testing::Test {
 protected:
  LiveFeedSocket() { clock_.runs_in_real_time = true; }
  LiveFeedConfig config(const ScriptedWebSocketPeer& peer) { return config_at(peer.port()); }
  // The config points at the fixture's clock and random source and must not outlive it. The host
  // has to match the name in the peer's certificate, and the port is the one the peer listens on.
  LiveFeedConfig config_at(std::uint16_t port) {
    LiveFeedConfig c;
    c.host = "localhost";
    c.port = port;
    c.web_origin = "https://web.test";
    c.ca_bundle_path = pki_.ca_bundle_path();
    c.clock = &clock_;
    c.random = &random_;
    return c;
  }
  Result<PublicSocket, SocketError> connect(const ScriptedWebSocketPeer& peer) {
    // This deadline is in real time and is not moved by stepping clock_.
    return connect_public_socket(config(peer), stop_, std::chrono::steady_clock::now() + 5s);
  }
  // Calls the loop until it yields an event or an error, or `done` holds, for
  // at most ~3 s.
  template <class Done>
  static Event run_until(PublicSocket& socket, Done done) {
    // Twelve turns of at most 250 ms each make up the 3 s.
    for (int i = 0; i < 12; ++i) {
      Event event = run_public_socket_loop(socket, nullptr);
      // An Event has three outcomes: an error, a rig id, or an empty optional for a turn that
      // brought nothing to report. The first two end the loop at once, the third only when done
      // holds.
      if (!event || *event || done()) return event;
    }
    // Running out of turns looks the same as done holding, so a caller that relies on the
    // condition has to check its effect afterwards.
    return std::optional<std::string>{};
  }
  static Event next_event(PublicSocket& socket) {
    return run_until(socket, [] { return false; });
  }
  // A peer that plays the open packet and takes the client's "40" first.
  std::unique_ptr<ScriptedWebSocketPeer> opened_peer(std::vector<PeerStep> then) {
    // Waiting for the client's first frame here means that the steps in then start only after the
    // client has handled the open packet. Frame counts in later steps include that frame.
    std::vector<PeerStep> steps = {PeerStep::send(server_text(kOpen)), PeerStep::await_frames(1)};
    for (PeerStep& step : then) steps.push_back(std::move(step));
    return std::make_unique<ScriptedWebSocketPeer>(pki_.issue("localhost"), std::move(steps));
  }

  bw::testing::TestPki pki_;
  // The steady clock plus what the test steps forward by hand.
  testing::FakeClock clock_{1'800'000'000, MonoInstant(0)};
  bw::testing::ScriptedRandom random_;
  std::atomic<bool> stop_{false};
};

std::vector<std::string> texts_of(const std::vector<ClientFrame>& frames) {
  std::vector<std::string> out;
  for (const ClientFrame& f : frames) out.push_back(f.payload);
  return out;
}

TEST_F(LiveFeedSocket, ConversationWithPingsAndFragmentsReachesTheRigId) {
  const std::string rental(kRental);
  // The awaited counts are totals: 3 is "40", register and join, 4 adds the answer to the
  // WebSocket ping, 5 the "3" that answers "2". The rental event is then cut into a text frame
  // without the final bit, a middle continuation (0x00) and a last one (0x80).
  auto peer = opened_peer({
      PeerStep::send(server_text(kConnect) + server_text(kVersion)),
      PeerStep::await_frames(3),
      PeerStep::send(server_frame(0x89, "hello")),  // a WebSocket ping
      PeerStep::await_frames(4),
      PeerStep::send(server_text("2")),
      PeerStep::await_frames(5),
      PeerStep::send(server_frame(0x01, rental.substr(0, 20)) + server_frame(0x00, rental.substr(20, 10)) +
                     server_frame(0x80, rental.substr(30))),
  });
  auto socket = connect(*peer);
  ASSERT_TRUE(socket) << int(socket.error());
  // One call runs the whole conversation, because every turn before the rental yields an empty
  // event.
  Event event = next_event(*socket);
  ASSERT_TRUE(event) << int(event.error());
  EXPECT_EQ(*event, "4711");
  EXPECT_TRUE(socket->session().registered);

  const std::vector<ClientFrame> frames = peer->frames();
  ASSERT_EQ(frames.size(), 5U);
  EXPECT_EQ(texts_of(frames), (std::vector<std::string>{
                                  "40", R"(42["register",{"version":1000,"ref":"/rigs/sha256"}])",
                                  R"(42["join","sha256"])", "hello", "3"}));
  // Each pair is the opcode and the second header byte, which is the mask bit 0x80 plus the
  // payload length. The register text has 52 bytes, so 0x80 + 52 = 0xB4; opcode 10 is the pong,
  // which returns the ping's "hello".
  const std::vector<std::pair<int, int>> heads = {{1, 0x82}, {1, 0xB4}, {1, 0x93}, {10, 0x85}, {1, 0x81}};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(frames[i].fin && frames[i].masked) << i;
    EXPECT_EQ(frames[i].opcode, heads[i].first) << i;
    EXPECT_EQ(frames[i].length_byte, heads[i].second) << i;
  }
  const std::string request = peer->request();
  // The Host line carries the name without a port, and the request line must come first.
  EXPECT_TRUE(request.starts_with("GET /socket.io/?EIO=4&transport=websocket HTTP/1.1\r\nHost: localhost\r\n"))
      << request;
  EXPECT_NE(request.find("\r\nOrigin: https://web.test\r\n"), std::string::npos);
}

TEST_F(LiveFeedSocket, FramesBreakingTheRulesEndTheSocket) {
  // The text around the filler takes 14 bytes, 12 before it and 2 after, so the message is exactly
  // 16,384 bytes long.
  const std::string at_limit = R"(42["other",")" + std::string(16384 - 14, 'x') + "\"]";
  ASSERT_EQ(at_limit.size(), 16384U);
  const std::string over_limit = R"(42["other",")" + std::string(16385 - 14, 'x') + "\"]";
  struct Case {
    const char* name;
    std::string bytes;  // sent after the open packet and the client's "40"
    std::optional<SocketError> error;  // none: the socket reads on
    bool ends_stream = false;
  };
  // What the client has sent by the end of a case: just its "40" when the socket failed, and the
  // whole registration when it read on to the version event.
  const std::vector<std::string> only_connect_reply = {"40"};
  const std::vector<std::string> registered = {"40", R"(42["register",{"version":1000,"ref":"/rigs/sha256"}])",
                                               R"(42["join","sha256"])"};
  // The limit applies to the joined message, not to a fragment: 8000 + 8000 + 384 bytes pass, one
  // byte more does not. In the buffer case the first frame has a 4-byte header, so 16,388 bytes
  // less the 16,384 buffered leaves 4, and the 20-byte version frame follows. The 126-byte ping
  // breaks WebSocket's limit of 125 bytes for control frames.
  const std::vector<Case> cases = {
      {"masked server frame", std::string("\x81\x82\x01\x02\x03\x04\x33\x30", 8), SocketError::Protocol},
      {"binary frame", server_frame(0x82, "2"), SocketError::Protocol},
      {"64-bit length", server_frame(0x81, "2", true), SocketError::Protocol},
      {"126-byte ping", std::string("\x89\x7E\x00\x7E", 4) + std::string(126, 'p'), SocketError::Protocol},
      {"continuation first", server_frame(0x80, "2"), SocketError::Protocol},
      {"text inside a fragmented message", server_frame(0x01, "4") + server_frame(0x81, "2"), SocketError::Protocol},
      {"fragments at the limit", server_text(kConnect) + server_frame(0x01, at_limit.substr(0, 8000)) +
                                     server_frame(0x00, at_limit.substr(8000, 8000)) +
                                     server_frame(0x80, at_limit.substr(16000)) + server_text(kVersion),
       std::nullopt},
      {"fragments one over", server_text(kConnect) + server_frame(0x01, over_limit.substr(0, 8000)) +
                                 server_frame(0x00, over_limit.substr(8000, 8000)) +
                                 server_frame(0x80, over_limit.substr(16000)),
       SocketError::Protocol},
      // 16,384 bytes of an unfinished frame buffered, then a read that brings
      // its last 4 bytes and the next frame: 16,408 bytes in all.
      {"receive buffer over its limit",
       server_text(kConnect) + server_frame(0x81, at_limit) + server_text(kVersion), SocketError::Protocol},
      {"text that is not UTF-8", server_text("42[\"x\",\"\xff\"]"), SocketError::Protocol},
      {"engine.io close packet", server_text("1"), SocketError::Protocol},
      {"close frame", server_frame(0x88, std::string("\x03\xE8", 2)), SocketError::Closed},
      {"end of stream", "", SocketError::Closed, true},
  };
  for (const Case& c : cases) {
    std::vector<PeerStep> steps;
    if (!c.bytes.empty()) steps.push_back(PeerStep::send(c.bytes));
    if (c.ends_stream) steps.push_back(PeerStep::close_tcp());
    auto peer = opened_peer(std::move(steps));
    auto socket = connect(*peer);
    ASSERT_TRUE(socket) << c.name;
    // The third frame is the join, sent after the version event. It ends the wait in the case that
    // reads on; the other cases end with their error.
    Event event = run_until(*socket, [&] { return peer->frames().size() >= 3; });
    if (c.error) {
      ASSERT_FALSE(event) << c.name;
      EXPECT_EQ(event.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(event) << c.name << " " << int(event.error());
      // The long "other" event was read to its end but gives no rig id.
      EXPECT_FALSE(*event) << c.name;
    }
    socket = Err{SocketError::Closed};  // drop the socket: the peer sees the client leave
    // The frames are compared only once the client has gone, so that a frame sent late would still
    // be counted.
    ASSERT_TRUE(peer->wait_for_client_gone(3s)) << c.name;
    // Nothing else was sent; in particular no close frame answers a close frame.
    EXPECT_EQ(texts_of(peer->frames()), c.error ? only_connect_reply : registered) << c.name;
  }
}

TEST_F(LiveFeedSocket, TheIdleLimitCountsFromTheLastTextMessage) {
  auto peer = opened_peer({PeerStep::send(server_frame(0x89, "p")), PeerStep::await_frames(2)});
  auto socket = connect(*peer);
  ASSERT_TRUE(socket);
  // The open packet (idle limit 1000 + 1000 ms), then the ping is answered.
  ASSERT_TRUE(run_until(*socket, [&] { return peer->frames().size() == 2; }));
  EXPECT_EQ(peer->frames().back().opcode, 10);
  EXPECT_EQ(socket->session().idle_limit_ms, 2000U);
  // The WebSocket ping was answered but renews nothing.
  clock_.advance_monotonic(2001ms);
  // The step of 2001 ms is just over the limit of 2000, so the next turn closes the socket
  // although the connection itself is still up.
  Event event = run_public_socket_loop(*socket, nullptr);
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error(), SocketError::Closed);
}

TEST_F(LiveFeedSocket, AnEngineIoPingRenewsTheIdleTime) {
  // The pause leaves time to step the clock before the "2" arrives. A ping read before the first
  // step would renew the idle time too early, and the two steps of 1500 ms would then exceed the
  // limit.
  auto peer = opened_peer({PeerStep::send(server_text(kConnect)), PeerStep::pause_for(400ms),
                           PeerStep::send(server_text("2"))});
  auto socket = connect(*peer);
  ASSERT_TRUE(socket);
  ASSERT_TRUE(run_until(*socket, [&] { return socket->session().connected; }));
  clock_.advance_monotonic(1500ms);
  ASSERT_TRUE(run_until(*socket, [&] { return peer->frames().size() == 2; }));  // "2" answered "3"
  EXPECT_EQ(peer->frames().back().payload, "3");
  clock_.advance_monotonic(1500ms);  // 3,000 ms after the open packet, 1,500 after the ping
  Event quiet = run_public_socket_loop(*socket, nullptr);
  ASSERT_TRUE(quiet) << int(quiet.error());
  clock_.advance_monotonic(501ms);
  // Since the ping, 1500 + 501 = 2001 ms have been stepped, which is over the limit.
  Event expired = run_public_socket_loop(*socket, nullptr);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), SocketError::Closed);
}

TEST_F(LiveFeedSocket, UpgradeRepliesThatAreRefused) {
  struct Case {
    const char* name;
    ScriptedWebSocketPeer::HeadWriter head;
    std::optional<SocketError> error;
  };
  // The accept value in the first case is fixed, while accepting_head derives one from the key the
  // client sent. The two heads around 8192 bytes differ in a single filler byte, so they fix the
  // limit exactly.
  const std::vector<Case> cases = {
      {"wrong accept key",
       [](std::string_view) {
         return std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
       },
       SocketError::Protocol},
      {"head that never ends", [](std::string_view) { return "HTTP/1.1 101 Switching Protocols\r\n" + std::string(9000, 'x'); },
       SocketError::Protocol},
      {"head of exactly 8192 bytes",
       [](std::string_view key) {
         std::string head = ScriptedWebSocketPeer::accepting_head(key);
         // Drops the final CR LF, the blank line that ends the head, so that one more header can
         // be added. If 129 bytes remain, the filler is 8192 - 129 - 12 = 8051 bytes, as "X-Fill:
         // " and the two line ends take 12.
         head.erase(head.size() - 2);
         const std::size_t filler = 8192 - head.size() - std::string_view("X-Fill: \r\n\r\n").size();
         return head + "X-Fill: " + std::string(filler, 'f') + "\r\n\r\n";
       },
       std::nullopt},
      {"head one byte longer",
       [](std::string_view key) {
         std::string head = ScriptedWebSocketPeer::accepting_head(key);
         head.erase(head.size() - 2);
         const std::size_t filler = 8193 - head.size() - std::string_view("X-Fill: \r\n\r\n").size();
         return head + "X-Fill: " + std::string(filler, 'f') + "\r\n\r\n";
       },
       SocketError::Protocol},
      {"connection closed before the head", [](std::string_view) { return std::string("HTTP/1.1 101"); },
       SocketError::Network},
  };
  for (const Case& c : cases) {
    std::vector<PeerStep> steps;
    // The unfinished head needs the peer to hang up; otherwise the client would go on waiting for
    // the rest of it.
    if (c.error == SocketError::Network) steps.push_back(PeerStep::close_tcp());
    ScriptedWebSocketPeer peer(pki_.issue("localhost"), std::move(steps), c.head);
    auto socket = connect(peer);
    if (c.error) {
      ASSERT_FALSE(socket) << c.name;
      EXPECT_EQ(socket.error(), *c.error) << c.name;
    } else {
      // The socket is dropped at the end of the round. Were it kept, the next connect would answer
      // Busy.
      EXPECT_TRUE(socket) << c.name << " " << int(socket.error());
    }
  }
  // Every failure gave the slot back.
  ASSERT_TRUE(acquire_public_socket_slot());
  // The slot belongs to the whole process, so it has to be given back or later tests could not
  // connect.
  release_public_socket_slot();
}

TEST_F(LiveFeedSocket, TrustHostNameRandomSourceAndStopFlag) {
  {
    ScriptedWebSocketPeer untrusted(pki_.issue_untrusted("localhost"), {});
    auto socket = connect(untrusted);
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error(), SocketError::Network);
    EXPECT_TRUE(untrusted.request().empty());  // nothing was sent to it
  }
  {
    // This certificate comes from the CA in the bundle, so the refusal is for the name alone.
    ScriptedWebSocketPeer other_name(pki_.issue("other.test"), {});
    auto socket = connect(other_name);
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error(), SocketError::Network);
  }
  {
    ScriptedWebSocketPeer peer(pki_.issue("localhost"), {});
    random_.fail_from_now();
    auto socket = connect(peer);
    // Random bytes are switched on again before the assertion, as the blocks below share the same
    // source.
    random_.fail_from_now(false);
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error(), SocketError::Network);
  }
  {
    ScriptedWebSocketPeer peer(pki_.issue("localhost"), {});
    stop_.store(true);
    auto socket = connect(peer);
    stop_.store(false);
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error(), SocketError::Closed);
    // A stop raised beforehand ends the attempt before any TCP connection is made.
    EXPECT_EQ(peer.connection_count(), 0U);
  }
  {
    // A port nobody listens on: the only address refuses the connection.
    LiveFeedConfig refused;
    {
      // The peer lives just long enough to lend its port number; the config keeps the number after
      // the listener has closed.
      ScriptedWebSocketPeer gone(pki_.issue("localhost"), {});
      refused = config(gone);
    }
    auto socket = connect_public_socket(refused, stop_, std::chrono::steady_clock::now() + 5s);
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error(), SocketError::Network);
  }
  {
    ScriptedWebSocketPeer peer(pki_.issue("localhost"), {});
    auto socket = connect_public_socket(config(peer), stop_, std::chrono::steady_clock::now() - 1ms);
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error(), SocketError::Network);  // the deadline has passed
  }
  ASSERT_TRUE(acquire_public_socket_slot());
  release_public_socket_slot();
}

// A peer that sends a byte now and then must not hold an attempt past its
// phase, nor past a stop: every wait of the handshake and of the reads looks
// at both. The attempt runs on a thread of its own, as on the feed's socket
// thread, and the test waits for its end.
TEST_F(LiveFeedSocket, DrippingPeersEndWithinThePhaseOrAtAStop) {
  // A byte every 200 ms arrives before a single wait of 250 ms runs out. A loop that gave up only
  // on a quiet wait would therefore never end here.
  constexpr auto kDrip = 200ms;
  // One wait is at most 250 ms; the rest is room for a loaded machine.
  constexpr auto kNotice = kMaxSingleWait + 750ms;
  enum class Peer : std::uint8_t { Hello, Record };
  enum class End : std::uint8_t { Phase, Stop };
  struct Case {
    const char* name;
    Peer peer;
    End end;
    SocketError expected;
  };
  // The expected error depends on the phase: running out of time during setup is Network, running
  // past the idle limit is Closed, and a stop is Closed in both.
  const Case cases[] = {
      {"a dripped ServerHello past the setup phase", Peer::Hello, End::Phase, SocketError::Network},
      {"a dripped ServerHello, then a stop", Peer::Hello, End::Stop, SocketError::Closed},
      {"a dripped record past the idle limit", Peer::Record, End::Phase, SocketError::Closed},
      {"a dripped record, then a stop", Peer::Record, End::Stop, SocketError::Closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stop_.store(false);
    std::unique_ptr<DrippingHelloPeer> hello;
    std::unique_ptr<ScriptedWebSocketPeer> record;
    // Returns once two bytes have been dripped. The clock or the flag is touched only after that,
    // so the attempt is already in the middle of its read.
    std::function<bool()> dripping;
    if (c.peer == Peer::Hello) {
      hello = std::make_unique<DrippingHelloPeer>(pki_.issue("localhost"), kDrip);
      dripping = [&] { return hello->wait_for_dripped(2, 5s); };
    } else {
      // The open packet (idle limit 2,000 ms) and the client's "40", then a
      // connect acknowledgement whose record never ends.
      record = opened_peer({PeerStep::drip_record(server_text(kConnect), kDrip)});
      dripping = [&] { return record->wait_for_dripped(2, 5s); };
    }
    const LiveFeedConfig settings = config_at(hello ? hello->port() : record->port());
    std::promise<SocketError> ended;
    std::future<SocketError> result = ended.get_future();
    std::thread attempt([&] {
      // The 60 s are far beyond the time allowed below, so this deadline cannot be what ends the
      // attempt.
      auto socket = connect_public_socket(settings, stop_, std::chrono::steady_clock::now() + 60s);
      // A dripped hello never gets this far, as connect itself fails and its error is reported
      // after the loop. The promise is set exactly once on either path, since the loop returns
      // after setting it.
      while (socket) {
        Event event = run_public_socket_loop(*socket, &stop_);
        if (!event) {
          ended.set_value(event.error());
          return;
        }
      }
      ended.set_value(socket.error());
    });
    const bool dripped = dripping();
    if (c.end == End::Phase) {
      // For the hello the step carries the clock past the setup phase; for the record, 2001 ms is
      // just over the idle limit of 2000.
      clock_.advance_monotonic(c.peer == Peer::Hello ? 8000ms : 2001ms);
    } else {
      stop_.store(true);
    }
    // The time is taken from the moment of the step or the stop, so the slow start of the peer
    // does not count.
    const auto from = std::chrono::steady_clock::now();
    const bool in_time = result.wait_for(kNotice) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - from;
    // Gone peers end a stuck attempt too, so the thread is always joined.
    hello.reset();
    record.reset();
    // The join also makes sure that the attempt's socket is destroyed and its slot free before the
    // next case connects.
    attempt.join();
    EXPECT_TRUE(dripped);
    ASSERT_TRUE(in_time) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(result.get(), c.expected);
  }
  // The last case left the flag raised, which would end the attempt below at once.
  stop_.store(false);

  // The caller's deadline in real time bounds the handshake as well.
  DrippingHelloPeer hello(pki_.issue("localhost"), kDrip);
  LiveFeedConfig steady = config_at(hello.port());
  steady.clock = nullptr;  // the steady clock itself, not the one stepped above
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  auto socket = connect_public_socket(steady, stop_, deadline);
  const auto ended_at = std::chrono::steady_clock::now();
  ASSERT_FALSE(socket);
  EXPECT_EQ(socket.error(), SocketError::Network);
  // No further waiting: two bytes must already have come, which shows that the second was spent
  // inside the handshake.
  EXPECT_TRUE(hello.wait_for_dripped(2, 0ms));
  // An end before the deadline would mean that something else broke the attempt.
  EXPECT_GE(ended_at, deadline);
  EXPECT_LE(ended_at, deadline + kNotice);
  ASSERT_TRUE(acquire_public_socket_slot());
  release_public_socket_slot();
}

// The kernel's count of connections a full listen queue turned away, or
// none where it cannot be read.
std::optional<std::uint64_t> listen_overflows() {
  std::ifstream netstat("/proc/net/netstat");
  std::string names;
  std::string values;
  // The file comes in pairs of lines, one of names and one of values, both starting with the same
  // prefix. Reading two lines at a time keeps the pairs together.
  while (std::getline(netstat, names) && std::getline(netstat, values)) {
    if (!names.starts_with("TcpExt:")) continue;
    std::istringstream n(names);
    std::istringstream v(values);
    std::string name;
    std::string value;
    // Both lines are read word by word in step, starting with the prefix itself, so a name always
    // meets the value in its own column.
    while (n >> name && v >> value) {
      if (name == "ListenOverflows") return std::stoull(value);
    }
  }
  return std::nullopt;
}

// A host whose answer takes more than one wait: its listen queue is full,
// so the first SYN is dropped and TCP sends it again a second later. Once
// the queue has room the connection is made, however many quiet waits
// passed; a stop ends the waiting at once.
TEST(TlsChannelConnect, AnAnswerAfterMoreThanOneWaitStillConnectsAndAStopEndsTheWait) {
  enum class End : std::uint8_t { Answer, Stop };
  for (const End end : {End::Answer, End::Stop}) {
    SCOPED_TRACE(end == End::Answer ? "answered" : "stopped");
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(local);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    // The bind asked for port 0, so the kernel chose one; this reads it back into local for the
    // connects that follow.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length), 0);
    // On Linux a backlog of 0 still lets one finished connection wait, which is why a single
    // filler is enough.
    ASSERT_EQ(::listen(listener, 0), 0);
    // One connection fills the queue.
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    // Read after the filler is queued and before the attempt starts, so a higher count later
    // points to the attempt's SYN.
    const std::optional<std::uint64_t> before = listen_overflows();
    if (!before) GTEST_SKIP() << "the kernel's listen queue counts cannot be read here";

    ResolvedAddress address;
    address.port = ntohs(local.sin_port);
    // The address is copied as it stands in network byte order, while the port above is turned
    // into host order.
    std::memcpy(address.bytes.data(), &local.sin_addr, 4);
    std::atomic<bool> stop{false};
    const MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
    std::future<bool> connected = std::async(std::launch::async, [&] {
      const IoLimit limit{&stop, std::chrono::steady_clock::now() + 60s, clock};
      return TlsChannel::connect_tcp(address, limit).has_value();
    });
    // The first SYN was turned away.
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Without this wait the queue might be emptied, or the stop raised, before the SYN was
    // dropped, and the test would miss the case it is for. The 10 s keep it from hanging.
    while (listen_overflows().value_or(0) == *before && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_GT(listen_overflows().value_or(0), *before);
    int accepted = -1;
    if (end == End::Answer) {
      accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);  // the filler: room for the next SYN
    } else {
      stop.store(true);
    }
    // 30 s is enough for TCP to send the SYN again and less than the attempt's own 60 s, so a
    // result in time did not come from that limit.
    ASSERT_EQ(connected.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(connected.get(), end == End::Answer);
    if (accepted >= 0) ::close(accepted);
    ::close(filler);
    ::close(listener);
  }
}

TEST(LiveFeedConfig, SettingsGiveTheSocketHostPortOriginAndTheAgentsTrust) {
  // The values differ from one another, so a mixed-up field shows. The service origin is set too,
  // to catch it being taken for the web origin.
  ClientSettings settings = default_client_settings();
  settings.public_socket_host = "feed.example";
  settings.public_socket_port = 8443;
  settings.mrr_web_origin = "https://web.example";
  settings.service_origin = "https://service.example";
  settings.ca_bundle = "/etc/bundle.pem";
  settings.ca_bundle_pem = "PEM";
  const LiveFeedConfig config = live_feed_config_from_settings(settings);
  EXPECT_EQ(config.host, "feed.example");
  EXPECT_EQ(config.port, 8443);
  EXPECT_EQ(config.web_origin, "https://web.example");
  EXPECT_EQ(config.ca_bundle_path, "/etc/bundle.pem");
  EXPECT_EQ(config.ca_bundle_pem, "PEM");
  EXPECT_EQ(live_feed_config_from_settings(default_client_settings()).port, 443);
}

TEST_F(LiveFeedSocket, OneSocketPerProcess) {
  auto peer = opened_peer({});
  auto first = connect(*peer);
  ASSERT_TRUE(first);
  auto second = connect(*peer);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), SocketError::Busy);
  // The second attempt was refused before it opened a connection.
  EXPECT_EQ(peer->connection_count(), 1U);
  std::atomic<bool> stop{true};
  // The socket is healthy and its peer silent; the raised flag alone ends the loop with Closed.
  Event stopped = run_public_socket_loop(*first, &stop);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), SocketError::Closed);
  first = Err{SocketError::Closed};  // dropping it frees the slot
  ASSERT_TRUE(peer->wait_for_client_gone(3s));
  auto again = opened_peer({});
  // A new connection succeeds once the first socket is gone, so the limit is on sockets held at
  // the same time.
  EXPECT_TRUE(connect(*again));
}

}  // namespace
}  // namespace bw
