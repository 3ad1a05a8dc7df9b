#pragma once
// A WebSocket server on 127.0.0.1 (an ephemeral port, TLS with a test
// certificate) that plays a fixed script, for what no real server library
// sends: masked or binary frames, 64-bit lengths, oversized pings and
// fragments, wrong accept values, endless heads. It records the upgrade
// request and every frame the client sends, unmasked.
//
// Typical use:
//   TestPki pki;
//   ScriptedWebSocketPeer peer(pki.issue("localhost"), {
//       PeerStep::send(server_text("0{...open...}")),
//       PeerStep::await_frames(1),      // the client's "40"
//       PeerStep::send(server_frame(0x89, "hello")),
//   });

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/net/loopback_tls_listener.h"
#include "testing/net/test_pki.h"

namespace bw::testing {

struct PeerStep {
  enum class Kind : std::uint8_t { Send, AwaitFrames, Pause, CloseTcp, DripRecord };
  Kind kind = Kind::Send;
  std::string bytes;       // Send: written as they are; DripRecord: the record's plaintext
  std::size_t frames = 0;  // AwaitFrames: until this many client frames in all
  std::chrono::milliseconds pause{0};  // Pause: its length; DripRecord: between two bytes

  static PeerStep send(std::string bytes) { return {Kind::Send, std::move(bytes), 0, {}}; }
  static PeerStep await_frames(std::size_t total) { return {Kind::AwaitFrames, {}, total, {}}; }
  // A short silence, so that the client's next read finds nothing at first.
  static PeerStep pause_for(std::chrono::milliseconds ms) { return {Kind::Pause, {}, 0, ms}; }
  // Ends the TCP connection without a TLS close notification.
  static PeerStep close_tcp() { return {Kind::CloseTcp, {}, 0, {}}; }
  // `bytes` as one TLS record whose encrypted bytes go out one at a time,
  // `interval` apart: the client never sees a whole record for a long time.
  static PeerStep drip_record(std::string bytes, std::chrono::milliseconds interval) {
    return {Kind::DripRecord, std::move(bytes), 0, interval};
  }
};

struct ClientFrame {
  bool fin = false;
  bool masked = false;
  std::uint8_t opcode = 0;
  std::uint8_t length_byte = 0;  // the second header byte as sent
  std::string payload;           // unmasked
};

// A server frame: `first` is the first header byte (FIN, RSV and opcode);
// the shortest length form is used unless `long_form` asks for the 64-bit one.
std::string server_frame(std::uint8_t first, std::string_view payload, bool long_form = false);
// A complete unmasked text frame.
inline std::string server_text(std::string_view text) { return server_frame(0x81, text); }

class ScriptedWebSocketPeer {
 public:
  // The reply head for the client's key; the default is a correct 101.
  using HeadWriter = std::function<std::string(std::string_view key)>;
  static std::string accepting_head(std::string_view key);

  ScriptedWebSocketPeer(const TlsIdentity& identity, std::vector<PeerStep> steps,
                        HeadWriter head = accepting_head);
  ~ScriptedWebSocketPeer();
  ScriptedWebSocketPeer(const ScriptedWebSocketPeer&) = delete;
  ScriptedWebSocketPeer& operator=(const ScriptedWebSocketPeer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  std::size_t connection_count() const { return connections_.load(); }
  std::string request() const;
  std::vector<ClientFrame> frames() const;
  // Waits up to `timeout` for `count` client frames; false when they did not come.
  bool wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const;
  // True once the client has closed the connection (or it failed).
  bool wait_for_client_gone(std::chrono::milliseconds timeout) const;
  // Waits up to `timeout` until `count` bytes of dripped records were sent.
  bool wait_for_dripped(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void accept_loop();
  void serve(int fd);

  LoopbackTlsListener listener_;
  std::vector<PeerStep> steps_;
  HeadWriter head_;
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string request_;
  std::vector<ClientFrame> frames_;
  bool client_gone_ = false;
  std::size_t dripped_ = 0;
  std::thread acceptor_;
};

}  // namespace bw::testing
