// Connecting the live feed socket and reading its events.
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "client/live_feed/public_socket_slot.h"
#include "client/live_feed/live_feed_session.h"
#include "client/live_feed/resolver_process.h"
#include "client/live_feed/tls_channel.h"
#include "client/live_feed/websocket_frames.h"
#include "client/live_feed/websocket_upgrade.h"
#include "client/settings/client_settings.h"
#include "core/util/base64.h"
#include "core/util/utf8.h"

namespace bw {

struct PublicSocket::State {
  TlsChannel channel;
  std::string receive;                  // plaintext not yet consumed as frames
  std::optional<std::string> partial;   // a fragmented text message so far
  MonotonicInstant last_activity;
  SocketSession session;
  MonotonicClock clock;
  RandomSource* random = nullptr;

  ~State() { release_public_socket_slot(); }
};

namespace {

using std::chrono::milliseconds;

constexpr auto kPhaseLimit = std::chrono::seconds(8);
constexpr milliseconds kIdleBeforeOpen{8000};
constexpr int kPassesPerCall = 32;
constexpr std::size_t kReadChunk = 4096;

MonotonicClock clock_of(const LiveFeedConfig& config) {
  if (config.clock == nullptr) return [] { return std::chrono::steady_clock::now(); };
  return [clock = config.clock] {
    return MonotonicInstant(std::chrono::duration_cast<MonotonicInstant::duration>(clock->monotonic()));
  };
}

bool is_set(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load(std::memory_order_acquire);
}

Status<SocketError> check_socket_stop(const std::atomic<bool>& stop) {
  if (stop.load(std::memory_order_acquire)) return Err{SocketError::Closed};
  return Ok<SocketError>();
}

Status<SocketError> take_socket_slot() {
  if (!acquire_public_socket_slot()) return Err{SocketError::Busy};
  return Ok<SocketError>();
}

// The time left, or Network once the deadline is reached (none left counts).
Result<milliseconds, SocketError> time_left_until(MonotonicInstant deadline, MonotonicInstant now) {
  if (now >= deadline) return Err{SocketError::Network};
  return std::chrono::duration_cast<milliseconds>(deadline - now);
}

milliseconds single_wait(milliseconds left) { return std::min(left, milliseconds(kMaxSingleWait)); }

// Frees the slot on every failure after it was taken, until a socket owns it.
class SlotHold {
 public:
  SlotHold() = default;
  ~SlotHold() {
    if (held_) release_public_socket_slot();
  }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;
  void hand_over() { held_ = false; }

 private:
  bool held_ = true;
};

// The resolver thread's answer: a channel of one slot.
struct ResolverAnswer {
  std::mutex mutex;
  std::condition_variable ready;
  bool answered = false;
  std::optional<std::vector<ResolvedAddress>> addresses;
};

// Runs the resolver on its own thread and waits in slices of at most 250 ms,
// reading the stop flag in each. The abandon flag is raised however the wait
// ends, and the thread is joined before this returns.
Result<std::vector<ResolvedAddress>, SocketError> resolve_in_slices(
    const LiveFeedConfig& config, const std::string& host, const std::atomic<bool>& stop,
    MonotonicInstant caller_deadline, MonotonicInstant resolution_deadline,
    const MonotonicClock& clock) {
  std::atomic<bool> abandon{false};
  ResolverAnswer answer;
  std::thread resolver;
  try {
    resolver = std::thread([&] {
      // An exception must not leave the thread (that would end the process):
      // it answers nothing, and the connect fails as on a network error.
      std::optional<std::vector<ResolvedAddress>> addresses;
      try {
        addresses = resolve_socket_host(host, config.port, abandon, caller_deadline, clock);
      } catch (...) {
        addresses.reset();
      }
      std::lock_guard<std::mutex> lock(answer.mutex);
      answer.addresses = std::move(addresses);
      answer.answered = true;
      answer.ready.notify_one();
    });
  } catch (const std::system_error&) {
    return Err{SocketError::Network};  // no thread could be started
  }
  std::optional<std::vector<ResolvedAddress>> found;
  SocketError failure = SocketError::Network;
  for (;;) {
    if (stop.load(std::memory_order_acquire)) {
      failure = SocketError::Closed;
      break;
    }
    auto left = time_left_until(resolution_deadline, clock());
    if (!left) break;
    std::unique_lock<std::mutex> lock(answer.mutex);
    if (answer.ready.wait_for(lock, single_wait(*left), [&] { return answer.answered; })) {
      found = std::move(answer.addresses);
      break;
    }
  }
  abandon.store(true, std::memory_order_release);
  resolver.join();
  if (!found) return Err{failure};
  return std::move(*found);
}

Result<std::string, SocketError> draw_key(RandomSource& random) {
  std::array<std::uint8_t, 16> bytes{};
  if (!random.fill(bytes)) return Err{SocketError::Network};
  return base64_encode(bytes);
}

// A stop found during an operation is Closed; every other end but Done is
// Network.
Status<SocketError> channel_status(IoEnd end) {
  if (end == IoEnd::Done) return Ok<SocketError>();
  if (end == IoEnd::Stopped) return Err{SocketError::Closed};
  return Err{SocketError::Network};
}

// A frame of the open socket is written within one single wait's time.
Status<SocketError> write_frame(PublicSocket::State& state, const std::atomic<bool>* stop,
                                std::uint8_t opcode, std::string_view payload) {
  std::array<std::uint8_t, 4> mask{};
  if (payload.size() > kMaxClientFramePayload ||
      (opcode >= kOpClose && payload.size() > kMaxControlFramePayload)) {
    return Err{SocketError::Protocol};  // refused before a mask is drawn
  }
  if (!state.random->fill(mask)) return Err{SocketError::Network};
  BW_TRY(auto frame, encode_client_frame(opcode, payload, mask));
  return channel_status(
      state.channel.write_all(frame, IoLimit{stop, state.clock() + kMaxSingleWait, state.clock}));
}

// A complete text message: checked, handed to the conversation, its replies
// sent. The rig id of an accepted rental start, or nothing.
Result<std::optional<std::string>, SocketError> complete_message(PublicSocket::State& state,
                                                                 const std::atomic<bool>* stop,
                                                                 std::string_view message) {
  if (!is_valid_utf8(message)) return Err{SocketError::Protocol};
  auto outcome = handle_socket_message(state.session, message);
  if (!outcome) return Err{SocketError::Protocol};
  state.last_activity = state.clock();
  for (const std::string& reply : outcome->replies) {
    BW_TRY_STATUS(write_frame(state, stop, kOpText, reply));
  }
  return std::move(outcome->rig_id);
}

}  // namespace

PublicSocket::PublicSocket(std::unique_ptr<State> state) : state_(std::move(state)) {}
PublicSocket::~PublicSocket() = default;
PublicSocket::PublicSocket(PublicSocket&& other) noexcept = default;
PublicSocket& PublicSocket::operator=(PublicSocket&& other) noexcept = default;
const SocketSession& PublicSocket::session() const { return state_->session; }

LiveFeedConfig live_feed_config_from_settings(const ClientSettings& settings) {
  LiveFeedConfig config;
  config.host = settings.public_socket_host;
  config.port = settings.public_socket_port;
  config.web_origin = settings.mrr_web_origin;
  config.ca_bundle_pem = settings.ca_bundle_pem;
  if (settings.ca_bundle) config.ca_bundle_path = *settings.ca_bundle;
  return config;
}

Result<PublicSocket, SocketError> connect_public_socket(const LiveFeedConfig& config,
                                                        const std::atomic<bool>& stop,
                                                        MonotonicInstant deadline) {
  const MonotonicClock clock = clock_of(config);
  RandomSource& random = config.random != nullptr ? *config.random : system_random();
  BW_TRY_STATUS(check_socket_stop(stop));
  BW_TRY_STATUS(take_socket_slot());
  SlotHold slot;
  BW_TRY_STATUS(check_socket_stop(stop));

  // The host goes into the resolver's arguments, the TLS server name and the
  // Host line: only an LDH name may.
  const auto host = normalize_host_name(config.host);
  if (!host) return Err{SocketError::Network};

  const MonotonicInstant resolution_deadline = std::min(deadline, clock() + kPhaseLimit);
  BW_TRY(auto addresses, resolve_in_slices(config, *host, stop, deadline, resolution_deadline, clock));

  std::optional<TlsChannel> channel;
  for (std::size_t i = 0; i < addresses.size() && !channel; ++i) {
    BW_TRY_STATUS(check_socket_stop(stop));
    BW_TRY(auto left, time_left_until(resolution_deadline, clock()));
    // A far host answers after more than one wait, so an address is waited
    // on turn after turn; while others remain it has only its share of the
    // time left, so one that never answers cannot keep them from a try.
    const auto remaining = static_cast<milliseconds::rep>(addresses.size() - i);
    const milliseconds share = std::max(milliseconds(kMaxSingleWait), left / remaining);
    const MonotonicInstant until = std::min(resolution_deadline, clock() + share);
    channel = TlsChannel::connect_tcp((addresses)[i], IoLimit{&stop, until, clock});
  }
  // A stop that ended the last address's wait is Closed, not a failure.
  BW_TRY_STATUS(check_socket_stop(stop));
  if (!channel) return Err{SocketError::Network};

  // The handshake, the request and the reply head share the setup deadline,
  // and each turn of their waits reads the stop flag: a peer that sends a
  // byte now and then cannot hold the attempt past it.
  const MonotonicInstant setup_deadline = std::min(deadline, clock() + kPhaseLimit);
  const IoLimit setup{&stop, setup_deadline, clock};
  BW_TRY_STATUS(time_left_until(setup_deadline, clock()));
  if (!channel->start_tls(config, *host)) return Err{SocketError::Network};
  BW_TRY_STATUS(channel_status(channel->handshake(setup)));

  BW_TRY_STATUS(check_socket_stop(stop));
  BW_TRY(auto key, draw_key(random));
  const std::string request = build_upgrade_request(*host, config.web_origin, key);
  BW_TRY_STATUS(channel_status(channel->write_all(request, setup)));

  // One byte at a time, so that no frame after the head is consumed here.
  std::string head;
  while (!head.ends_with("\r\n\r\n")) {
    BW_TRY_STATUS(check_socket_stop(stop));
    if (head.size() >= kMaxUpgradeHeadBytes) return Err{SocketError::Protocol};
    BW_TRY_STATUS(time_left_until(setup_deadline, clock()));
    // The end of the stream before the head is a failed connection.
    BW_TRY_STATUS(channel_status(channel->read_some(head, 1, setup)));
  }
  BW_TRY_STATUS(check_websocket_upgrade(head, key));

  BW_TRY_STATUS(check_socket_stop(stop));

  auto state = std::make_unique<PublicSocket::State>();
  state->channel = std::move(*channel);
  state->clock = clock;
  state->random = &random;
  state->last_activity = clock();
  slot.hand_over();  // the state frees the slot when the socket is dropped
  return PublicSocket(std::move(state));
}

Result<std::optional<std::string>, SocketError> run_public_socket_loop(
    PublicSocket& socket, const std::atomic<bool>* stop) {
  PublicSocket::State& state = socket.state();
  if (is_set(stop)) return Err{SocketError::Closed};
  const milliseconds idle_limit = state.session.idle_limit_ms == 0
                                      ? kIdleBeforeOpen
                                      : milliseconds(state.session.idle_limit_ms);
  if (state.clock() - state.last_activity > idle_limit) return Err{SocketError::Closed};

  for (int pass = 0; pass < kPassesPerCall; ++pass) {
    if (is_set(stop)) return Err{SocketError::Closed};
    BW_TRY(auto action, take_server_frame(state.receive, state.partial));
    using Kind = ServerFrameAction::Kind;
    switch (action.kind) {
      case Kind::NeedMore:
        break;
      case Kind::None:
        continue;
      case Kind::Close:
        return Err{SocketError::Closed};  // no close frame is sent back
      case Kind::Ping:
        BW_TRY_STATUS(write_frame(state, stop, kOpPong, action.payload));
        continue;
      case Kind::Message: {
        BW_TRY(auto event, complete_message(state, stop, action.payload));
        if (event) return event;
        continue;
      }
    }
    // At most one single wait: a record that arrives a byte at a time is
    // taken up again by the next call, after the idle limit was checked.
    std::string bytes;
    const IoLimit one_wait{stop, state.clock() + kMaxSingleWait, state.clock};
    switch (state.channel.read_some(bytes, kReadChunk, one_wait)) {
      case IoEnd::TimedOut:
        return std::optional<std::string>{};
      case IoEnd::Failed:
        return Err{SocketError::Network};
      case IoEnd::EndOfStream:
      case IoEnd::Stopped:
        return Err{SocketError::Closed};
      case IoEnd::Done:
        break;
    }
    if (is_set(stop)) return Err{SocketError::Closed};
    if (state.receive.size() + bytes.size() > kMaxReceiveBufferBytes) {
      return Err{SocketError::Protocol};
    }
    state.receive.append(bytes);
  }
  return std::optional<std::string>{};
}

}  // namespace bw
