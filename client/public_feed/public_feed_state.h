#pragma once
// The public feed runtime: observes the public marketplace without any
// account key, for as long as the account session grants an observation
// deadline. One object, owned and driven by the profile worker thread from
// its periodic account tick. It starts a join supervisor, an authority
// deadline watcher, at most one live socket thread and one short-lived HTTP
// thread per page fetch; those threads never touch this object, they talk
// to it through bounded channels and shared flags, and the worker applies
// what they deliver to the scheduler on its own thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "client/public_feed/feed_authority.h"
#include "core/util/clock.h"
#include "client/public_feed/join_supervisor.h"
#include "client/public_feed/live_feed_connector.h"
#include "client/public_feed/public_egress.h"
#include "client/public_feed/public_page_source.h"
#include "client/public_feed/feed_scheduler.h"
#include "core/util/random.h"
#include "core/util/result.h"
#include "platform/threads/message_channel.h"

namespace bw {

inline constexpr std::size_t kFetchOutcomeSlots = 8;
inline constexpr std::size_t kSocketEventSlots = 64;
inline constexpr std::size_t kFetchesStartedPerTick = 8;
inline constexpr std::size_t kMaxFeedOwnedRigs = 1000;
inline constexpr std::uint64_t kMaxConnectSeconds = 8;

// HTTP thread to worker.
struct FetchOutcome {
  PublicJob job;
  std::variant<PublicPage, PublicFetchError> result;
  std::uint64_t completed_ms = 0;
  std::uint64_t completed_unix = 0;  // 0 when the wall clock failed
};

// Socket thread to worker.
struct SocketEvent {
  enum class Kind : std::uint8_t { Connected, LiveRig, Ended };
  Kind kind = Kind::Ended;
  std::string rig_id;           // LiveRig
  std::uint64_t generation = 0;  // LiveRig: read just before the event was awaited
};

// What the runtime is built from. The egress budget is the provider nonce
// store's, opened by the caller.
struct PublicFeedServices {
  std::unique_ptr<PublicEgressBudget> egress;
  std::shared_ptr<PublicPageSource> pages;
  std::shared_ptr<LiveFeedConnector> connector;
  const Clock* clock = nullptr;  // null: the system clocks
  RandomSource* random = nullptr;    // null: the system generator
};

// The reconnect delay after `failures` failed or ended sockets, for a
// random `r`: half the base plus up to half again, the base 1 s doubled per
// failure up to 64 s and capped at 60 s.
std::uint64_t socket_reconnect_delay_ms(std::uint8_t failures, std::uint16_t r);

class PublicFeedState {
 public:
  PublicFeedState(const PublicFeedState&) = delete;
  PublicFeedState& operator=(const PublicFeedState&) = delete;
  // Shuts the runtime down first: no feed thread outlives it.
  ~PublicFeedState();

  // The per-tick step: drain what the threads delivered, seed the queue,
  // start the socket and up to 8 fetches.
  FeedOutcome start_public_feed_threads();
  // Only the drain of the per-tick step.
  FeedOutcome drain_public_feed();
  // Off also ends the runtime's threads; on is refused unless the authority
  // is running.
  FeedOutcome set_public_feed_active(bool active, bool connections_present,
                                     std::uint8_t connections);
  // Stops every thread, waits for the supervisor and the watcher; Stopped or
  // Expired.
  AuthorityState shut_down_public_feed();

  // A later deadline for a running runtime; Clock (and expiry) when the
  // clocks disagree with what was seen before.
  FeedOutcome extend_public_feed_deadline(std::uint64_t deadline);
  // The account tick saw the deadline pass.
  void expire_public_feed();
  bool is_market_refresh_due();
  std::vector<FeedUpdate> take_public_feed_updates();
  FeedOutcome set_market_selection(MarketCurrency currency, bool us_regions_only);
  // While the authority runs: the worker's owned rigs (at most 1000 kept).
  // Otherwise nothing changes; the authority state is returned either way.
  AuthorityState set_feed_owned_rigs(const std::vector<std::string>& rig_ids);
  // The worker's profile refresh holds the authority while it reads.
  bool hold_authority_for_refresh() { return authority_->hold_for_refresh(); }
  void release_authority_after_refresh() { authority_->release_after_refresh(); }

  const PublicFeedScheduler& scheduler() const { return scheduler_; }
  bool authority_running() const { return authority_->running(); }
  // One of the runtime's threads ended by an exception, which stopped it.
  bool thread_failed() const { return authority_->thread_failed(); }
  std::uint64_t deadline() const { return authority_->deadline(); }
  bool socket_connected() const { return socket_connected_; }
  std::uint64_t runtime_ms() const;

 private:
  friend class PublicFeedStateTestPeer;
  friend Result<std::unique_ptr<PublicFeedState>, FeedOutcome> start_public_feed_supervisors(
      PublicFeedServices services, std::uint64_t deadline);
  PublicFeedState(PublicFeedServices services, std::shared_ptr<FeedAuthority> authority,
                  std::uint64_t now_unix);

  struct SocketSlot {
    MessageChannel<SocketEvent>::Receiver events;
    std::shared_ptr<std::atomic<bool>> stop;
  };
  struct Drained {
    FeedOutcome outcome = FeedOutcome::Ok;
    bool go_on = true;
    std::uint64_t now_ms = 0;
    std::uint64_t now_unix = 0;
  };

  Drained drain();
  void empty_socket_slot();
  FeedOutcome observation_off(std::uint64_t now_ms);
  FeedOutcome switch_off_after(FeedOutcome failure);
  FeedOutcome start_socket(std::uint64_t now_ms, std::uint64_t now_unix);
  FeedOutcome start_fetches(std::uint64_t now_ms, std::uint64_t now_unix);
  FeedOutcome start_http_thread(PublicJob job);
  bool schedule_reconnect(std::uint64_t now_ms);
  // The runtime milliseconds, never below what the scheduler was last given.
  std::uint64_t now_ms();

  const Clock& clock_;
  RandomSource& random_;
  std::unique_ptr<PublicEgressBudget> egress_;
  std::shared_ptr<PublicPageSource> pages_;
  std::shared_ptr<LiveFeedConnector> connector_;
  std::shared_ptr<FeedAuthority> authority_;
  std::shared_ptr<SupervisorBlock> supervisor_;
  std::optional<FeedThread> supervisor_thread_;
  std::optional<MessageChannel<FetchOutcome>::Sender> results_sender_;
  std::optional<MessageChannel<FetchOutcome>::Receiver> results_;
  std::optional<SocketSlot> socket_;
  std::shared_ptr<std::atomic<std::uint64_t>> event_generation_;
  PublicFeedScheduler scheduler_;
  std::chrono::nanoseconds start_instant_{};
  std::uint64_t last_unix_seen_ = 0;
  std::uint64_t next_socket_attempt_ = 0;
  std::uint64_t last_now_ms_ = 0;
  bool socket_connected_ = false;
  std::uint8_t socket_failures_ = 0;
  std::optional<AuthorityState> end_state_;
  std::vector<std::string> owned_rigs_;  // sorted, unique
};

// Builds a runtime for `deadline` (Unix seconds, later than now) and starts
// its watcher and join supervisor. Fails, leaving no thread behind, when a
// clock cannot be read, the deadline is not ahead, or a thread cannot start.
Result<std::unique_ptr<PublicFeedState>, FeedOutcome> start_public_feed_supervisors(
    PublicFeedServices services, std::uint64_t deadline);

}  // namespace bw
