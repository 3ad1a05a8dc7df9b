// The live feed socket against a real socket.io 4.8 server from npm
// (testing/live_feed_peer), on 127.0.0.1 with the test CA.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/live_feed/live_feed_session.h"
#include "client/live_feed/tls_channel.h"
#include "testing/fake_clock.h"
#include "testing/net/test_pki.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using namespace std::chrono_literals;

// A socket.io server process; stopped by closing its standard input.
class SocketIoPeer {
 public:
  SocketIoPeer(const std::string& cert, const std::string& key, std::vector<std::string> extra) {
    const std::string node = BW_NODE_PROGRAM;
    const std::string script = std::string(BW_LIVE_FEED_PEER_DIR) + "/server.js";
    if (node.empty() || access(node.c_str(), X_OK) != 0) {
      error_ = "node was not found; run scripts/install-deps.sh";
      return;
    }
    if (access((std::string(BW_LIVE_FEED_PEER_DIR) + "/node_modules/socket.io").c_str(), F_OK) != 0) {
      error_ = "the peer's packages are not installed (the npm ci fixture failed or did not run)";
      return;
    }
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      error_ = "pipe";
      return;
    }
    std::vector<std::string> args = {node, script, "--cert", cert, "--key", key};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned = posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (spawned != 0) {
      pid_ = -1;
      error_ = "node did not start";
      return;
    }
    // "port N\n" within 10 s.
    std::string line;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      char c[64];
      const ssize_t n = read(stdout_, c, sizeof(c));
      if (n <= 0) break;
      line.append(c, static_cast<std::size_t>(n));
    }
    if (!line.starts_with("port ")) {
      error_ = "the peer did not start listening: " + line;
      return;
    }
    port_ = static_cast<std::uint16_t>(std::stoul(line.substr(5)));
  }
  ~SocketIoPeer() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (stdout_ >= 0) close(stdout_);
  }
  SocketIoPeer(const SocketIoPeer&) = delete;
  SocketIoPeer& operator=(const SocketIoPeer&) = delete;

  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::uint16_t port_ = 0;
  std::string error_;
};

using Event = Result<std::optional<std::string>, SocketError>;

class SocketIoFeed : public ::testing::Test {
 protected:
  SocketIoFeed() { clock_.runs_in_real_time = true; }
  void SetUp() override {
    const bw::testing::TlsIdentity identity = pki_.issue("localhost");
    cert_ = dir_ / "cert.pem";
    key_ = dir_ / "key.pem";
    FILE* c = std::fopen(cert_.c_str(), "w");
    FILE* k = std::fopen(key_.c_str(), "w");
    ASSERT_TRUE(c != nullptr && k != nullptr);
    ASSERT_EQ(PEM_write_X509(c, identity.certificate.get()), 1);
    ASSERT_EQ(PEM_write_PrivateKey(k, identity.key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
    std::fclose(c);
    std::fclose(k);
  }

  std::unique_ptr<SocketIoPeer> start_peer(std::vector<std::string> extra = {}) {
    auto peer = std::make_unique<SocketIoPeer>(cert_, key_, std::move(extra));
    EXPECT_EQ(peer->error(), "");
    return peer;
  }

  Result<PublicSocket, SocketError> connect(const SocketIoPeer& peer) {
    LiveFeedConfig config;
    config.host = "localhost";
    config.port = peer.port();
    config.web_origin = "https://web.test";
    config.ca_bundle_path = pki_.ca_bundle_path();
    config.clock = &clock_;
    return connect_public_socket(config, stop_, std::chrono::steady_clock::now() + 5s);
  }

  // The next rig id, within about 4 s.
  static Event next_rig(PublicSocket& socket) {
    for (int i = 0; i < 16; ++i) {
      Event event = run_public_socket_loop(socket, nullptr);
      if (!event || *event) return event;
    }
    return std::optional<std::string>{};
  }

  bw::testing::TestPki pki_;
  bw::testing::TempDir dir_{"bw-socketio"};
  std::string cert_;
  std::string key_;
  // The steady clock plus what the test steps forward by hand.
  testing::FakeClock clock_{1'800'000'000, MonoInstant(0)};
  std::atomic<bool> stop_{false};
};

TEST_F(SocketIoFeed, DefaultServerSettingsFromOpenToTheRigIdAndTheIdleLimit) {
  auto peer = start_peer();
  ASSERT_EQ(peer->error(), "");
  auto socket = connect(*peer);
  ASSERT_TRUE(socket) << int(socket.error());
  // open -> "40" -> connect -> version -> register and join -> an event of
  // another market (ignored) -> pub_rental_start.
  Event event = next_rig(*socket);
  ASSERT_TRUE(event) << int(event.error());
  EXPECT_EQ(*event, "123456");
  const SocketSession& session = socket->session();
  EXPECT_TRUE(session.opened && session.connected && session.registered);
  EXPECT_EQ(session.idle_limit_ms, 25000U + 20000U);  // socket.io's default ping settings

  // Silent for 44 s by the feed's clock: still open; past 45 s: Closed.
  clock_.advance_monotonic(std::chrono::milliseconds(44000));
  Event quiet = run_public_socket_loop(*socket, nullptr);
  ASSERT_TRUE(quiet) << int(quiet.error());
  EXPECT_FALSE(*quiet);
  clock_.advance_monotonic(std::chrono::milliseconds(1001));
  Event idle = run_public_socket_loop(*socket, nullptr);
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error(), SocketError::Closed);
}

TEST_F(SocketIoFeed, EnginePingsAreAnsweredWithThree) {
  auto peer = start_peer({"--ping-interval", "1000", "--ping-timeout", "1000"});
  ASSERT_EQ(peer->error(), "");
  auto socket = connect(*peer);
  ASSERT_TRUE(socket) << int(socket.error());
  Event first = next_rig(*socket);
  ASSERT_TRUE(first) << int(first.error());
  EXPECT_EQ(*first, "123456");
  EXPECT_EQ(socket->session().idle_limit_ms, 2000U);
  // The server sends rig 777 only once it has received the client's "3".
  Event after_pong = next_rig(*socket);
  ASSERT_TRUE(after_pong) << int(after_pong.error());
  EXPECT_EQ(*after_pong, "777");
}

// Every byte to and from the peer is held 200 ms each way: a round trip
// longer than one wait of the connection's setup. The handshake, the
// upgrade and the conversation still go through, each waiting out the
// quiet turns until its answer comes.
TEST_F(SocketIoFeed, APeerFartherThanOneWaitStillConnectsAndReadsTheRigId) {
  constexpr auto kRoundTrip = 400ms;
  static_assert(kRoundTrip > kMaxSingleWait);
  auto peer = start_peer({"--round-trip", std::to_string(kRoundTrip.count())});
  ASSERT_EQ(peer->error(), "");
  const auto from = std::chrono::steady_clock::now();
  auto socket = connect(*peer);
  ASSERT_TRUE(socket) << int(socket.error());
  // The relay was on the way: the TLS handshake and the upgrade each took
  // a round trip.
  EXPECT_GE(std::chrono::steady_clock::now() - from, 2 * kRoundTrip);
  Event event = std::optional<std::string>{};
  for (int i = 0; i < 40 && event && !*event; ++i) event = run_public_socket_loop(*socket, nullptr);
  ASSERT_TRUE(event) << int(event.error());
  EXPECT_EQ(*event, "123456");
  EXPECT_TRUE(socket->session().registered);
}

}  // namespace
}  // namespace bw
