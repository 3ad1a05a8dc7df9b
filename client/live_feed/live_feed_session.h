#pragma once
// The live public market feed: one TLS WebSocket to the marketplace's public
// socket host carrying socket.io over Engine.IO 4. The runtime's socket
// thread connects with `connect_public_socket`, then calls
// `run_public_socket_loop` until it returns a SocketError, forwarding each
// rig id it returns.
//
// The WebSocket frames are written and read here by hand on POSIX sockets
// and OpenSSL: Debian's libcurl has no WebSocket support, and the WebSocket
// libraries answer pings and close frames on their own, where this feed must
// send no close frame back and must refuse frames those libraries accept.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/clock.h"
#include "core/util/random.h"
#include "core/util/result.h"

namespace bw {

struct ClientSettings;

// The one-byte failure kind of every live feed operation (1 is not used).
enum class SocketError : std::uint8_t {
  Busy = 0,      // another live feed socket is open in this process
  Network = 2,   // resolution, connection, deadline, random source, read or write failed
  Protocol = 3,  // the peer broke the WebSocket, upgrade or socket.io rules
  Closed = 4,    // stop flag, close frame, end of stream or idle limit
};

using MonotonicInstant = std::chrono::steady_clock::time_point;
// The monotonic clock the feed reads, as the configuration's clock gives it.
using MonotonicClock = std::function<MonotonicInstant()>;

// Where the feed connects and whom it trusts.
struct LiveFeedConfig {
  // An LDH host name: TLS server name, certificate host check, Host header
  // and the name the resolver is asked for.
  std::string host;
  std::uint16_t port = 443;
  // The marketplace's public web origin ("https://host"), sent as Origin.
  std::string web_origin;
  // Trusted roots as the HTTPS agent takes them: the PEM text, else a PEM
  // file, else the system's bundle.
  std::string ca_bundle_pem;
  std::string ca_bundle_path;
  // Null: std::chrono::steady_clock. Tests step theirs by hand; it must
  // outlive every socket made with it.
  const Clock* clock = nullptr;
  // Null: the system random source. Must outlive every socket made with it.
  RandomSource* random = nullptr;
};

// The feed's configuration from the client settings (host, port, web
// origin and the same trust as the HTTPS agent).
LiveFeedConfig live_feed_config_from_settings(const ClientSettings& settings);

// The Engine.IO / socket.io conversation state of one socket. It only moves
// forward: opened, then connected, then registered.
struct SocketSession {
  std::uint64_t idle_limit_ms = 0;  // 0 until the open packet: 8,000 ms
  bool opened = false;
  bool connected = false;
  bool registered = false;
};

// What one accepted text message asks for: texts to send back in order, and
// the rig id of an accepted `pub_rental_start`.
struct MessageOutcome {
  std::vector<std::string> replies;
  std::optional<std::string> rig_id;
};

// One complete text message; nothing when it is refused (the caller then
// ends the socket with Protocol). Pure apart from `session`.
std::optional<MessageOutcome> handle_socket_message(SocketSession& session,
                                                    std::string_view message);

// One open connection, owned and used by one thread. Dropping it closes the
// TCP socket (no close frame, no TLS close notification) and frees the
// process's live socket slot.
class PublicSocket {
 public:
  struct State;
  explicit PublicSocket(std::unique_ptr<State> state);
  ~PublicSocket();
  PublicSocket(PublicSocket&& other) noexcept;
  PublicSocket& operator=(PublicSocket&& other) noexcept;
  PublicSocket(const PublicSocket&) = delete;
  PublicSocket& operator=(const PublicSocket&) = delete;

  const SocketSession& session() const;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// Opens the feed socket: takes the slot (Busy), resolves the host with the
// resolver program beside the executable, connects TCP in 250 ms slices,
// TLS, the upgrade request and its check. Bounded by `deadline` and by 8 s
// per phase; `stop` is read at every step (set: Closed).
Result<PublicSocket, SocketError> connect_public_socket(const LiveFeedConfig& config,
                                                        const std::atomic<bool>& stop,
                                                        MonotonicInstant deadline);

// The next event: a rig id of one accepted `pub_rental_start`, or nothing
// yet (call again at once), or the error that ends the socket. Returns
// within about 250 ms when no whole record comes (however slowly its bytes
// arrive) and after at most 32 passes; `stop` may be null.
Result<std::optional<std::string>, SocketError> run_public_socket_loop(
    PublicSocket& socket, const std::atomic<bool>* stop);

}  // namespace bw
