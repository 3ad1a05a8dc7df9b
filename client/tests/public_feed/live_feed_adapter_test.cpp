// The runtime's socket thread on the live feed session, against a scripted
// TLS peer on 127.0.0.1: a rented rig's id reaches the runtime.
#include "client/public_feed/live_feed_adapter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "client/public_feed/public_feed_state.h"
#include "client/tests/public_feed/feed_fakes.h"
#include "client/tests/public_feed/feed_test_peer.h"
#include "testing/fake_random.h"
#include "testing/net/dripping_hello_peer.h"
#include "testing/net/scripted_websocket_peer.h"
#include "testing/net/test_pki.h"

namespace bw {
namespace {

using bw::testing::PeerStep;
using bw::testing::server_text;

// The feed's settings for a loopback peer with the test certificate.
LiveFeedConfig loopback_config(std::uint16_t port, const bw::testing::TestPki& pki) {
  LiveFeedConfig config;
  config.host = "localhost";
  config.port = port;
  config.web_origin = "https://web.test";
  config.ca_bundle_path = pki.ca_bundle_path();
  return config;
}

// The runtime on the live feed session, with fake pages and egress.
Result<std::unique_ptr<PublicFeedState>, FeedOutcome> start_runtime(const LiveFeedConfig& config,
                                                                    feed_test::Signal& signal,
                                                                    testing::FakeClock& clock) {
  PublicFeedServices services;
  services.egress = std::make_unique<feed_test::FakeEgress>(std::make_shared<feed_test::FakeEgress::Shared>());
  services.pages = std::make_shared<feed_test::FakePages>(signal);
  services.connector = std::make_shared<LiveFeedSessionConnector>(config);
  services.clock = &clock;
  return start_public_feed_supervisors(std::move(services), clock.wall_seconds() + 3600);
}

TEST(LiveFeedSessionConnector, ARentedRigReachesTheRuntime) {
  const std::size_t threads_before = feed_test::thread_count();
  feed_test::Signal signal;
  {
    bw::testing::TestPki pki;
    bw::testing::ScriptedWebSocketPeer peer(
        pki.issue("localhost"),
        {PeerStep::send(server_text(
             R"(0{"sid":"s1","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})")),
         PeerStep::await_frames(1),
         PeerStep::send(server_text(R"(40{"sid":"c1"})") + server_text(R"(42["version",1000])")),
         PeerStep::await_frames(3),
         PeerStep::send(server_text(
             R"(42["pub_rental_start",{"algo":"sha256","algoname":"SHA256","rigid":"4711"}])"))});
    bw::testing::ScriptedRandom random;
    LiveFeedConfig config = loopback_config(peer.port(), pki);
    config.random = &random;

    testing::FakeClock clock{1'800'000'000, feed_test::kFeedMonotonicStart};
    {
      auto built = start_runtime(config, signal, clock);
      ASSERT_TRUE(built);
      PublicFeedState& state = **built;
      ASSERT_EQ(state.set_public_feed_active(true, false, 0), FeedOutcome::Ok);
      state.set_feed_owned_rigs({"4711"});
      ASSERT_EQ(state.start_public_feed_threads(), FeedOutcome::Ok);
      ASSERT_TRUE(signal.wait_for([&] {
        EXPECT_EQ(state.drain_public_feed(), FeedOutcome::Ok);
        return peek(state.scheduler()).live_rig_count() == 1;
      }));
      EXPECT_TRUE(state.socket_connected());
      bool seen = false;
      for (const auto& update : state.take_public_feed_updates()) {
        if (const auto* live = std::get_if<LiveRigUpdate>(&update)) seen = live->rig_id == "4711";
      }
      EXPECT_TRUE(seen);
      EXPECT_EQ(state.shut_down_public_feed(), AuthorityState::Stopped);
    }
    EXPECT_TRUE(peer.wait_for_client_gone(std::chrono::seconds(5)));
  }
  EXPECT_TRUE(signal.wait_for([&] { return feed_test::thread_count() == threads_before; }));
}

// Shutting the runtime down (as closing the window does) while a peer
// drips its ServerHello: the socket thread sees the shutdown flag at the
// next turn of its wait, so the join does not wait on the peer.
TEST(LiveFeedSessionConnector, ShutdownDoesNotWaitOnADrippingPeer) {
  bw::testing::TestPki pki;
  auto peer = std::make_unique<bw::testing::DrippingHelloPeer>(pki.issue("localhost"), std::chrono::milliseconds(200));
  feed_test::Signal signal;
  testing::FakeClock clock{1'800'000'000, feed_test::kFeedMonotonicStart};
  auto built = start_runtime(loopback_config(peer->port(), pki), signal, clock);
  ASSERT_TRUE(built);
  PublicFeedState& state = **built;
  ASSERT_EQ(state.set_public_feed_active(true, false, 0), FeedOutcome::Ok);
  ASSERT_EQ(state.start_public_feed_threads(), FeedOutcome::Ok);
  ASSERT_TRUE(peer->wait_for_dripped(2, std::chrono::seconds(5)));
  auto shut = std::async(std::launch::async, [&] { return state.shut_down_public_feed(); });
  // One wait of 250 ms, and room for a loaded machine.
  const bool in_time = shut.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  peer.reset();  // a gone peer ends a stuck handshake too, so the shutdown is always waited for
  EXPECT_TRUE(in_time);
  EXPECT_EQ(shut.get(), AuthorityState::Stopped);
}

}  // namespace
}  // namespace bw
