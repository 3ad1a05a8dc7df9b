/*
 * Drives the public feed from one owner thread, tick by tick. Each tick first drains what the
 * socket and HTTP threads sent, then seeds requests, then starts a socket and page fetches as the
 * egress budget allows. The threads hold shared pointers and channel senders instead of the state
 * object, so scheduler changes stay on the owner's thread. The shared authority carries the
 * deadline and the shutdown flag that end them, and the join supervisor collects their handles.
 * The drain has to come first, because it checks the clocks and supplies the times the other steps
 * use.
 */
#include "client/public_feed/public_feed_state.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

#include "client/public_pages/public_page_fetch.h"
#include "core/util/saturating.h"

namespace bw {
namespace {

constexpr std::uint64_t kMaxBackoffRequestSeconds = 86'400;
constexpr std::uint64_t kReconnectCapMs = 60'000;
constexpr std::uint8_t kReconnectMaxDoublings = 6;

// Every feed thread reports an escaping exception the same way: the whole
// runtime stops, since it cannot run on with one of its threads gone.
std::function<void()> failure_report(const std::shared_ptr<FeedAuthority>& authority) {
  return [authority] { authority->report_thread_failure(); };
}

// A start that is not yet reached counts as 0; without the test a negative difference would turn
// into a huge unsigned number.
std::uint64_t ms_since(std::chrono::nanoseconds now, std::chrono::nanoseconds start) {
  if (now <= start) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

// Saturates instead of wrapping, so a very long wait stays long and cannot become a short one.
std::uint64_t seconds_to_ms(std::uint64_t seconds) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

// `instant` plus `seconds`, or nothing when that leaves the clock's range.
std::optional<std::chrono::nanoseconds> instant_after(std::chrono::nanoseconds instant,
                                                      std::uint64_t seconds) {
  constexpr auto kMax = std::numeric_limits<std::chrono::nanoseconds::rep>::max();
  // A negative instant counts as 0 here, which keeps the subtraction from overflowing. The
  // division below rounds down, so a number of seconds that passes the test still fits when
  // converted to nanoseconds.
  const auto room = static_cast<std::uint64_t>(kMax - std::max<std::int64_t>(instant.count(), 0));
  if (seconds > room / 1'000'000'000) return std::nullopt;
  return instant + std::chrono::seconds(seconds);
}

// Body of the socket thread. `stop` ends this one socket and the shutdown flag ends the whole
// runtime. The connector and the wait are given only the shutdown flag, so a raised `stop` takes
// effect between two waits. Whether it never connected, failed or was stopped, a normal return
// passes through the final Ended event.
void run_public_socket_thread(MessageChannel<SocketEvent>::Sender& events, const std::atomic<bool>& stop,
                              const FeedAuthority& authority, LiveFeedConnector& connector,
                              const std::atomic<std::uint64_t>& generation,
                              std::chrono::steady_clock::time_point connect_deadline) {
  const std::atomic<bool>& shutdown = authority.shutdown_flag();
  auto raised = [&] { return stop.load() || shutdown.load(); };
  // Sends never wait: an event that does not fit is dropped.
  if (!raised()) {
    if (auto socket = connector.connect(shutdown, connect_deadline)) {
      (void)events.try_send(SocketEvent{SocketEvent::Kind::Connected, {}, 0});
      for (;;) {
        if (raised()) {
          socket->close();
          break;
        }
        // Read before the wait: read afterwards, an event from before a deadline extension could
        // carry the new number and pass the check in drain().
        const std::uint64_t seen = generation.load();
        LiveFeedWait next = socket->next_event(shutdown);
        if (next.kind == LiveFeedWaitKind::Rig) {
          (void)events.try_send(SocketEvent{SocketEvent::Kind::LiveRig, std::move(next.rig_id), seen});
        } else if (next.kind == LiveFeedWaitKind::Failed) {
          socket->close();
          break;
        }
      }
    }
  }
  (void)events.try_send(SocketEvent{SocketEvent::Kind::Ended, {}, 0});
}

}  // namespace

// With failures = 3 the base is 8000 and half is 4000; r = 5000 gives 4000 + 5000 % 4001 = 4999
// ms. Limiting the doublings before the shift keeps it in range even for 255 failures. From 6
// failures on, 64000 is cut to 60000, so the delay lies between 30000 and 60000 ms.
std::uint64_t socket_reconnect_delay_ms(std::uint8_t failures, std::uint16_t r) {
  const std::uint64_t base =
      std::min<std::uint64_t>(1000ULL << std::min(failures, kReconnectMaxDoublings), kReconnectCapMs);
  const std::uint64_t half = base / 2;
  return half + r % (half + 1);
}

// The clock is read from the `authority` parameter before `authority_` takes it over, which relies
// on the order in which the members are declared. A random source passed in is kept by reference
// and must outlive this object.
PublicFeedState::PublicFeedState(PublicFeedServices services,
                                 std::shared_ptr<FeedAuthority> authority, std::uint64_t now_unix)
    : clock_(authority->clock()),
      random_(services.random != nullptr ? *services.random : system_random()),
      egress_(std::move(services.egress)),
      pages_(std::move(services.pages)),
      connector_(std::move(services.connector)),
      authority_(std::move(authority)),
      supervisor_(std::make_shared<SupervisorBlock>()),
      event_generation_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      scheduler_([](const PublicRequest& r) { return check_public_request(r); }),
      last_unix_seen_(now_unix) {
  auto [sender, receiver] = MessageChannel<FetchOutcome>::make(kFetchOutcomeSlots);
  // Kept as the source of the copies that each HTTP thread gets.
  results_sender_.emplace(std::move(sender));
  results_.emplace(std::move(receiver));
}

PublicFeedState::~PublicFeedState() { (void)shut_down_public_feed(); }

// The order matters: the authority comes first because both threads share it, then the watcher,
// then the state object, whose destructor can clean up if the supervisor fails to start. The
// threads capture shared pointers and no pointer to the state.
Result<std::unique_ptr<PublicFeedState>, FeedOutcome> start_public_feed_supervisors(
    PublicFeedServices services, std::uint64_t deadline) {
  if (!services.egress || !services.pages || !services.connector) return Err{FeedOutcome::Internal};
  const Clock& clock = services.clock != nullptr ? *services.clock : system_clock();
  const std::optional<std::uint64_t> now = clock.unix_seconds();
  if (!now || deadline <= *now) return Err{FeedOutcome::Clock};
  const std::chrono::nanoseconds instant = clock.monotonic();
  // The deadline is held on both clocks. With the wall clock at 1000 and a deadline of 1600, the
  // monotonic deadline is 600 seconds after `instant`.
  const auto deadline_instant = instant_after(instant, deadline - *now);
  if (!deadline_instant) return Err{FeedOutcome::Clock};

  auto authority = std::make_shared<FeedAuthority>(
      clock, DeadlineRecord{deadline, *now, instant, *deadline_instant});
  auto watcher = FeedThread::start(kAuthorityDeadlineThread,
                                   [authority] { authority->run_authority_deadline(); },
                                   failure_report(authority));
  if (!watcher) return Err{FeedOutcome::Internal};
  authority->set_watcher(std::move(*watcher));

  std::unique_ptr<PublicFeedState> state(
      new PublicFeedState(std::move(services), authority, *now));
  auto [sender, receiver] = ThreadChannel::make(0);
  // The sender has to be in the block before any feed thread is registered; an empty slot there
  // means that the supervisor is stopping.
  state->supervisor_->sender.emplace(std::move(sender));
  auto handles = std::make_shared<ThreadChannel::Receiver>(std::move(receiver));
  auto supervisor = FeedThread::start(
      kJoinSupervisorThread, [handles, block = state->supervisor_, authority]() mutable {
        run_join_supervisor(std::move(*handles), *block, authority->shutdown_flag());
      },
      failure_report(authority));
  if (!supervisor) {
    // The destructor stops and joins the watcher.
    return Err{FeedOutcome::Internal};
  }
  state->supervisor_thread_.emplace(std::move(*supervisor));
  // Origin of the runtime's milliseconds. HTTP threads get a copy, so their completion times can
  // be compared with the worker's.
  state->start_instant_ = clock.monotonic();
  return state;
}

std::uint64_t PublicFeedState::runtime_ms() const {
  return ms_since(clock_.monotonic(), start_instant_);
}

std::uint64_t PublicFeedState::now_ms() {
  last_now_ms_ = std::max(last_now_ms_, runtime_ms());
  return last_now_ms_;
}

// Raises the socket thread's stop flag and drops its channel without waiting for it; the join is
// left to the supervisor.
void PublicFeedState::empty_socket_slot() {
  if (socket_) {
    socket_->stop->store(true);
    socket_.reset();
  }
  socket_connected_ = false;
}

// Turns off the scheduler only and keeps its connection values. It serves the paths where the
// authority has already ended, while set_public_feed_active(false) also stops the authority.
FeedOutcome PublicFeedState::observation_off(std::uint64_t now) {
  return scheduler_.apply_public_feed_activity(false, scheduler_.connections_present(),
                                               scheduler_.connections(), now);
}

// Returns the failure that led here, unless switching off fails as well; then that later outcome
// wins.
FeedOutcome PublicFeedState::switch_off_after(FeedOutcome failure) {
  const FeedOutcome off = set_public_feed_active(false, scheduler_.connections_present(),
                                                 scheduler_.connections());
  return off == FeedOutcome::Ok ? failure : off;
}

// Two random bytes make an `r` from 0 to 65535, enough to cover the widest spread of 30001 values.
// When the generator fails, the next attempt time is left as it was.
bool PublicFeedState::schedule_reconnect(std::uint64_t now) {
  std::array<std::uint8_t, 2> bytes{};
  if (!random_.fill(bytes)) return false;
  const auto r = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  next_socket_attempt_ = saturating_add(now, socket_reconnect_delay_ms(socket_failures_, r));
  return true;
}

// Applies fetch results first, then socket events. `go_on` is separate from the outcome because a
// runtime that has ended may report Ok and still must not start new work in this tick.
PublicFeedState::Drained PublicFeedState::drain() {
  Drained d;
  d.now_ms = now_ms();
  auto end = [&d](FeedOutcome outcome) {
    d.outcome = outcome;
    d.go_on = false;
    return d;
  };
  if (!authority_->running()) {
    empty_socket_slot();
    return end(observation_off(d.now_ms));
  }
  const std::optional<std::uint64_t> wall = clock_.unix_seconds();
  // A wall clock that cannot be read or has gone back makes the deadline unreliable, so the
  // authority expires. With 1000 seen last, 999 ends the feed and a second 1000 is accepted.
  if (!wall || *wall < last_unix_seen_) {
    authority_->expire();
    empty_socket_slot();
    (void)observation_off(d.now_ms);
    return end(FeedOutcome::Clock);
  }
  last_unix_seen_ = *wall;
  d.now_unix = *wall;

  for (auto r = results_->try_receive(); r.value; r = results_->try_receive()) {
    FetchOutcome& outcome = *r.value;
    if (const auto* failure = std::get_if<PublicFetchError>(&outcome.result);
        failure && failure->kind == PublicFetchErrorKind::RateLimited) {
      // Brought into the range that the budget accepts: 0 becomes 1 and 100000 becomes 86400.
      const std::uint64_t seconds =
          std::clamp<std::uint64_t>(failure->retry_seconds, 1, kMaxBackoffRequestSeconds);
      // The back-off is shared by every process, so when it cannot be recorded the feed is
      // switched off and does not go on without it.
      if (!egress_->record_backoff(seconds)) return end(switch_off_after(FeedOutcome::Stale));
    }
    // A result may have completed after this drain read its time. If the drain began at 5000 and
    // the fetch ended at 5003, both times move to 5003, so the scheduler is not given an earlier
    // time later on.
    last_now_ms_ = std::max(last_now_ms_, outcome.completed_ms);
    d.now_ms = last_now_ms_;
    const FeedOutcome applied =
        scheduler_.apply_fetch_result(outcome.job, outcome.result, d.now_ms, outcome.completed_unix);
    if (applied != FeedOutcome::Ok) return end(applied);
  }

  if (socket_) {
    bool finished = false;
    for (;;) {
      auto r = socket_->events.try_receive();
      if (!r.value) {
        // A closed channel counts as the end too, which covers an Ended event that was dropped
        // because the channel was full.
        finished = r.closed;
        break;
      }
      const SocketEvent& event = *r.value;
      if (event.kind == SocketEvent::Kind::Connected) {
        socket_connected_ = true;
      } else if (event.kind == SocketEvent::Kind::LiveRig) {
        // An event awaited before the generation moved belongs to the old one.
        if (event.generation != event_generation_->load()) continue;
        const FeedOutcome noted = scheduler_.note_live_rig(event.rig_id, owned_rigs_, d.now_ms);
        if (noted != FeedOutcome::Ok) return end(noted);
      } else {
        finished = true;
        break;
      }
    }
    if (finished) {
      empty_socket_slot();
      // Stopping at 255 keeps the counter from wrapping to 0. It is raised before the delay is
      // drawn, so the first ended socket gives 1000 to 2000 ms.
      if (socket_failures_ < 255) ++socket_failures_;
      if (!schedule_reconnect(d.now_ms)) return end(FeedOutcome::Internal);
    }
  }
  return d;
}

FeedOutcome PublicFeedState::drain_public_feed() { return drain().outcome; }

// One tick. An inactive scheduler stops it after seeding, and a socket is tried only with an empty
// slot and with both the reconnect time and the scheduler's back-off behind it.
FeedOutcome PublicFeedState::start_public_feed_threads() {
  const Drained d = drain();
  if (!d.go_on) return d.outcome;
  if (auto seeded = scheduler_.seed_public_requests(d.now_ms, d.now_unix);
      seeded != FeedOutcome::Ok) {
    return seeded;
  }
  if (!scheduler_.active()) return FeedOutcome::Ok;
  if (!socket_ && d.now_ms >= next_socket_attempt_ && d.now_ms >= scheduler_.back_off_until()) {
    if (auto started = start_socket(d.now_ms, d.now_unix); started != FeedOutcome::Ok) {
      return started;
    }
  }
  return start_fetches(d.now_ms, d.now_unix);
}

// A connection attempt reserves from the same budget as a page fetch. A wait is turned into a hold
// on the scheduler: at now = 5000, an answer of 30 seconds holds it until 35000. A busy store
// holds it for one second.
FeedOutcome PublicFeedState::start_socket(std::uint64_t now, std::uint64_t now_unix) {
  const EgressAnswer answer = egress_->reserve();
  switch (answer.grant) {
    case EgressGrant::Wait:
      scheduler_.hold_back_until(saturating_add(now, seconds_to_ms(answer.seconds)));
      return scheduler_.refresh_feed_status(now_unix);
    case EgressGrant::InUse:
      scheduler_.hold_back_until(saturating_add(now, 1000));
      return scheduler_.refresh_feed_status(now_unix);
    case EgressGrant::Failed:
      return switch_off_after(FeedOutcome::Stale);
    case EgressGrant::Granted:
      break;
  }
  auto [sender, receiver] = MessageChannel<SocketEvent>::make(kSocketEventSlots);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t deadline = authority_->deadline();
  // The connection gets the time left until the deadline, at most 8 seconds: 5 left gives 5 and
  // 600 left gives 8. A deadline already reached still gives 1.
  const std::uint64_t seconds =
      deadline > now_unix ? std::min(deadline - now_unix, kMaxConnectSeconds) : 1;
  const auto connect_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  auto thread = FeedThread::start(
      kPublicSocketThread, [events = std::move(sender), stop, authority = authority_,
                            connector = connector_, generation = event_generation_,
                            connect_deadline]() mutable {
        run_public_socket_thread(events, *stop, *authority, *connector, *generation,
                                 connect_deadline);
      },
      failure_report(authority_));
  if (!thread) return FeedOutcome::Internal;
  if (register_feed_thread(*supervisor_, std::move(*thread)) != FeedOutcome::Ok) {
    // The slot is not filled on this path, so nothing else could raise this flag later.
    stop->store(true);
    return FeedOutcome::Internal;
  }
  socket_.emplace(SocketSlot{std::move(receiver), std::move(stop)});
  return FeedOutcome::Ok;
}

// The job travels with the thread and comes back in the outcome, which lets the scheduler match
// the result to its request.
FeedOutcome PublicFeedState::start_http_thread(PublicJob job) {
  auto thread = FeedThread::start(
      kPublicHttpThread, [results = *results_sender_, job = std::move(job),
                          start = start_instant_, pages = pages_, authority = authority_]() mutable {
        auto fetched = fetch_public_page_unless_cancelled(*pages, job.request,
                                                          authority->shutdown_flag());
        // Both times are taken here, right after the fetch, so the wait until the worker's next
        // drain is not counted.
        const Clock& clock = authority->clock();
        const std::uint64_t unix = clock.unix_seconds().value_or(0);
        const std::uint64_t ms = ms_since(clock.monotonic(), start);
        std::variant<PublicPage, PublicFetchError> result =
            fetched ? std::variant<PublicPage, PublicFetchError>(std::move(*fetched))
                    : std::variant<PublicPage, PublicFetchError>(fetched.error());
        // One try: an outcome that does not fit is dropped.
        (void)results.try_send(FetchOutcome{std::move(job), std::move(result), ms, unix});
      },
      failure_report(authority_));
  if (!thread) return FeedOutcome::Internal;
  return register_feed_thread(*supervisor_, std::move(*thread));
}

// A job is taken from the scheduler before the budget is asked, so each refusal has to hand it
// back or settle it. A refusal also ends the fetches of this tick.
FeedOutcome PublicFeedState::start_fetches(std::uint64_t now, std::uint64_t now_unix) {
  for (std::size_t started = 0; started < kFetchesStartedPerTick; ++started) {
    auto next = scheduler_.take_next_public_job(now, now_unix);
    if (!next) return next.error();
    if (!*next) return FeedOutcome::Ok;
    PublicJob job = std::move(**next);
    const EgressAnswer answer = egress_->reserve();
    switch (answer.grant) {
      case EgressGrant::Granted:
        if (start_http_thread(std::move(job)) != FeedOutcome::Ok) return FeedOutcome::Internal;
        // Goes on with the loop's next job.
        continue;
      case EgressGrant::InUse:
        return scheduler_.return_unstarted_job(job, kMarkerPacingBusy, 1, now, now_unix);
      case EgressGrant::Wait:
        return scheduler_.return_unstarted_job(job, kMarkerLocalPacing, answer.seconds, now,
                                               now_unix);
      case EgressGrant::Failed: {
        // The job is settled as cancelled before the feed is switched off, so it is not left open
        // in the scheduler.
        const FeedOutcome applied = scheduler_.apply_fetch_result(
            job, PublicFetchError{PublicFetchErrorKind::Cancelled}, now, now_unix);
        if (applied != FeedOutcome::Ok) return applied;
        return switch_off_after(FeedOutcome::Stale);
      }
    }
  }
  return FeedOutcome::Ok;
}

// Switching on only informs the scheduler; the next tick starts the threads. Switching off asks
// the scheduler first, and if it refuses, the socket and the authority are left as they are.
FeedOutcome PublicFeedState::set_public_feed_active(bool active, bool connections_present,
                                                    std::uint8_t connections) {
  if (active) {
    if (!authority_->running()) return FeedOutcome::Internal;
    return scheduler_.apply_public_feed_activity(true, connections_present, connections, now_ms());
  }
  const FeedOutcome off =
      scheduler_.apply_public_feed_activity(false, connections_present, connections, now_ms());
  if (off != FeedOutcome::Ok) return off;
  empty_socket_slot();
  authority_->stop();
  wake_join_supervisor(*supervisor_);
  return FeedOutcome::Ok;
}

// Can be called repeatedly, as the destructor does after an explicit shutdown: the first end state
// is kept and returned. The authority is stopped before the wake so that the supervisor sees the
// flag, and the supervisor is joined before the authority is finally stopped.
AuthorityState PublicFeedState::shut_down_public_feed() {
  if (end_state_) return *end_state_;
  empty_socket_slot();
  authority_->stop();
  wake_join_supervisor(*supervisor_);
  // There is none when start-up failed before the supervisor ran.
  if (supervisor_thread_) {
    supervisor_thread_->join();
    supervisor_thread_.reset();
  }
  end_state_ = stop_public_authority(*authority_);
  return *end_state_;
}

FeedOutcome PublicFeedState::extend_public_feed_deadline(std::uint64_t deadline) {
  // The new deadline must be strictly later. The generation is checked here because it is raised
  // at the end and must not wrap to a number used before.
  if (deadline <= authority_->deadline() || !authority_->running() ||
      authority_->shutdown_raised() ||
      event_generation_->load() == std::numeric_limits<std::uint64_t>::max()) {
    return FeedOutcome::Internal;
  }
  const std::uint64_t seen = last_unix_seen_;
  const std::optional<std::uint64_t> wall = authority_->with_record(
      [&](DeadlineRecord& record, std::atomic<std::uint64_t>& copy) -> std::optional<std::uint64_t> {
        const std::optional<std::uint64_t> w = clock_.unix_seconds();
        const std::chrono::nanoseconds m = clock_.monotonic();
        // Neither clock may have gone back, and both must still be short of the old deadline, so
        // an observation that has run out cannot be revived. With the old deadline 1600, the wall
        // clock at 1200 and a new deadline of 2000, the monotonic deadline becomes 800 seconds
        // from now.
        if (!w || *w < record.last_wall || *w < seen || *w >= record.deadline ||
            m < record.last_monotonic || m >= record.deadline_instant || deadline <= *w) {
          return std::nullopt;
        }
        const auto instant = instant_after(m, deadline - *w);
        if (!instant) return std::nullopt;
        record = DeadlineRecord{deadline, *w, m, *instant};
        copy.store(deadline);
        return w;
      });
  if (!wall) {
    // Failing the clock check does more than refuse the extension: it ends the running authority.
    authority_->expire();
    return FeedOutcome::Clock;
  }
  authority_->notify();
  scheduler_.forget_live_events();
  last_unix_seen_ = *wall;
  // Live events still queued or awaited under the old number no longer match and are skipped by
  // drain().
  event_generation_->fetch_add(1);
  return FeedOutcome::Ok;
}

void PublicFeedState::expire_public_feed() { authority_->expire(); }

// Not const, since now_ms() moves the last given time forward.
bool PublicFeedState::is_market_refresh_due() {
  return scheduler_.is_market_refresh_due(now_ms(), authority_->running());
}

std::vector<FeedUpdate> PublicFeedState::take_public_feed_updates() {
  return scheduler_.take_public_feed_updates(authority_->running());
}

FeedOutcome PublicFeedState::set_market_selection(MarketCurrency currency, bool us_regions_only) {
  return scheduler_.set_market_selection(currency, us_regions_only, authority_->running());
}

AuthorityState PublicFeedState::set_feed_owned_rigs(const std::vector<std::string>& rig_ids) {
  if (authority_->running()) {
    std::set<std::string> sorted;
    for (const auto& id : rig_ids) {
      // The limit counts distinct ids: repeats met before it is reached use no place. The first
      // 1000 distinct ids in the caller's order are kept, then stored sorted.
      if (sorted.size() >= kMaxFeedOwnedRigs) break;
      sorted.insert(id);
    }
    owned_rigs_.assign(sorted.begin(), sorted.end());
  }
  return authority_->state();
}

}  // namespace bw
