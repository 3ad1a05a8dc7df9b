/*
 * Decides which public page is fetched next and turns the answers into updates for the screen. A
 * request is queued, handed out as a numbered job, and comes back either unstarted or with a
 * result, which is checked, cached and compared with the rows already known. The caller passes in
 * the time, which must not run backwards. A generation number, raised when observation stops or is
 * switched, lets late answers from before be dropped. Failures and slow answers lengthen the pause
 * or lower the number of jobs in flight.
 */
#include "client/public_feed/feed_scheduler.h"

#include <algorithm>
#include <limits>

#include "core/protocol/value_formats.h"
#include "core/util/saturating.h"

namespace bw {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// An answer under 2000 ms adds to the fast streak, one over 5000 ms counts as slow, and one
// between them just ends the streak.
constexpr std::uint64_t kFastAnswerMs = 2000;
constexpr std::uint64_t kSlowAnswerMs = 5000;
constexpr std::uint8_t kFastStreakToGrow = 20;
constexpr std::uint64_t kCapacityGrowthPauseMs = 60'000;
constexpr std::uint64_t kLiveDebounceMs = 2000;
constexpr std::uint64_t kOwnerRefreshSpacingMs = 30'000;
constexpr std::uint64_t kMaxMarkerSeconds = 86'400;
// Last-start entries are pruned once there are this many; an entry older
// than its kind's refetch interval no longer holds anything back.
constexpr std::size_t kLastStartPruneAt = 1024;

// Above kU64Max / 1000 the product would wrap to a small number and turn a very long pause into a
// short one.
std::uint64_t saturating_ms(std::uint64_t seconds) {
  return seconds > kU64Max / 1000 ? kU64Max : seconds * 1000;
}

// The page number is left out on purpose: page 3 of the chosen currency and region filter belongs
// to the selection as much as page 1.
bool is_selection(const PublicRequest& r, MarketCurrency currency, bool us_only) {
  const auto* list = std::get_if<ListPageRequest>(&r);
  return list && list->currency == currency && list->us_regions_only == us_only;
}

// A list page showing records 1 to 50 of 120 is partial, as is a history page that starts past 0
// or holds fewer rows than its total. A market summary is not partial.
bool is_partial(const PublicPage& page) {
  if (const auto* list = std::get_if<RigListPage>(&page)) {
    if (list->total_records == 0) return false;  // the empty market shows everything
    return !(list->first_record == 1 && list->last_record == list->total_records);
  }
  if (const auto* history = std::get_if<RentalHistoryPage>(&page)) {
    return !(history->start == 0 && history->rows.size() == history->total_records);
  }
  return false;
}

// Values that belong together travel together: if one of the three live hash rates moves, all
// three are sent, and likewise both hour limits. Equal rows give an empty list.
std::vector<RowChange> row_changes(const RigListRow& before, const RigListRow& now) {
  std::vector<RowChange> changes;
  if (before.price != now.price) changes.emplace_back(PriceChange{now.price});
  if (!(before.advertised_hash_rate == now.advertised_hash_rate)) {
    changes.emplace_back(AdvertisedHashRateChange{now.advertised_hash_rate});
  }
  if (!(before.hash_rate_5m == now.hash_rate_5m) || !(before.hash_rate_15m == now.hash_rate_15m) ||
      !(before.hash_rate_30m == now.hash_rate_30m)) {
    changes.emplace_back(LiveHashRatesChange{now.hash_rate_5m, now.hash_rate_15m, now.hash_rate_30m});
  }
  if (before.min_hours != now.min_hours || before.max_hours != now.max_hours) {
    changes.emplace_back(RentalHoursChange{now.min_hours, now.max_hours});
  }
  if (before.rentable != now.rentable) changes.emplace_back(RentableChange{now.rentable});
  if (before.region != now.region) changes.emplace_back(RegionChange{now.region});
  return changes;
}

}  // namespace

// Each pair is the refetch interval in milliseconds, then the validity in seconds. A list page may
// be started again after 30 s, while its result counts as valid for an hour. The fallback validity
// of 0 makes apply_page refuse the page.
FeedKindRules feed_kind_rules(PublicRequestKind kind) {
  switch (kind) {
    case PublicRequestKind::MarketPage: return {300'000, 300};
    case PublicRequestKind::ListPage: return {30'000, 3600};
    case PublicRequestKind::RentalHistory: return {7'200'000, 7200};
  }
  return {7'200'000, 0};
}

PublicFeedScheduler::PublicFeedScheduler(PublicRequestCheck check) : check_(std::move(check)) {}

bool PublicFeedScheduler::is_queued(const PublicRequest& r) const {
  return std::find(queue_.begin(), queue_.end(), r) != queue_.end();
}

void PublicFeedScheduler::set_status(FeedStatus s) {
  if (s == status_) return;
  // Set before the push, because a push into a full queue sets status_ to Degraded itself and a
  // later assignment would undo that.
  status_ = s;
  (void)push_feed_update(StatusUpdate{s});
}

// Jobs in flight are not removed here. They keep their slots until they are handed back, and the
// new generation makes their results be dropped then.
void PublicFeedScheduler::stop_observation() {
  active_ = false;
  queue_.clear();
  generation_ = saturating_add(generation_, 1);
}

void PublicFeedScheduler::forget_live_events() {
  debounce_armed_ = false;
  live_rigs_.clear();
  owned_rig_seen_ = false;
}

// Can lengthen the pause but not shorten it.
void PublicFeedScheduler::hold_back_until(std::uint64_t until) {
  back_off_until_ = std::max(back_off_until_, until);
}

// Methods that take the time run this first, so differences such as now minus a last start cannot
// wrap. After a step back last_seen_ms_ keeps the higher value, so calls are refused until time
// has caught up, and observation stays off until it is switched on again.
FeedOutcome PublicFeedScheduler::check_feed_clock(std::uint64_t now) {
  if (now >= last_seen_ms_) {
    last_seen_ms_ = now;
    return FeedOutcome::Ok;
  }
  stop_observation();
  set_status(FeedStatus::Degraded);
  return FeedOutcome::Clock;
}

FeedOutcome PublicFeedScheduler::enqueue_public_request(const PublicRequest& request) {
  if (!check_) return FeedOutcome::Internal;
  // Checked before the activity test, so a bad request is reported even while the feed is off.
  if (auto refused = check_(request)) return feed_outcome_of(*refused);
  if (!active_) return FeedOutcome::Ok;
  // A duplicate is a success, which lets callers ask for the same page repeatedly without filling
  // the queue.
  if (is_queued(request) || in_flight_.contains(request)) return FeedOutcome::Ok;
  if (queue_.size() >= kFeedQueueLimit) return FeedOutcome::Internal;
  queue_.push_back(request);
  return FeedOutcome::Ok;
}

// Meant to be called repeatedly: requests already queued or in flight are merged, and
// take_next_public_job drops those whose refetch interval has not passed.
FeedOutcome PublicFeedScheduler::seed_public_requests(std::uint64_t now, std::uint64_t now_unix) {
  if (auto c = check_feed_clock(now); c != FeedOutcome::Ok) return c;
  if (!active_) return FeedOutcome::Ok;
  for (MarketCurrency c : kMarketCurrencies) {
    if (auto r = enqueue_public_request(MarketPageRequest{c}); r != FeedOutcome::Ok) return r;
  }
  const ListPageRequest first{1, currency_, us_regions_only_};
  if (auto r = enqueue_public_request(first); r != FeedOutcome::Ok) return r;
  // When the debounce has run out the set of seen rigs is emptied, so note_live_rig can announce
  // the same rig again.
  if (debounce_armed_ && now >= debounce_deadline_) {
    debounce_armed_ = false;
    live_rigs_.clear();
    if (auto r = enqueue_public_request(first); r != FeedOutcome::Ok) return r;
  }
  return refresh_feed_status(now_unix);
}

void PublicFeedScheduler::forget_last_starts(std::uint64_t now) {
  if (last_start_.size() < kLastStartPruneAt) return;
  // The subtraction relies on the caller having passed check_feed_clock with this `now`.
  std::erase_if(last_start_, [now](const auto& entry) {
    return now - entry.second >= feed_kind_rules(kind_of(entry.first)).refetch_interval_ms;
  });
}

Result<std::optional<PublicJob>, FeedOutcome> PublicFeedScheduler::take_next_public_job(
    std::uint64_t now, std::uint64_t now_unix) {
  if (auto c = check_feed_clock(now); c != FeedOutcome::Ok) return Err{c};
  // Being off, pausing or having no free slot is no error: the caller gets an empty optional and
  // the queue is left as it is.
  if (!active_ || now < back_off_until_ || in_flight_.size() >= capacity_) {
    return std::optional<PublicJob>{};
  }
  forget_last_starts(now);
  while (!queue_.empty()) {
    PublicRequest request = std::move(queue_.front());
    queue_.pop_front();
    if (in_flight_.contains(request)) continue;
    if (auto last = last_start_.find(request); last != last_start_.end()) {
      // A request that comes too early is dropped, not put back, and must be queued again later. A
      // list page started at 10'000 ms is dropped at 39'999 and may start at 40'000.
      if (now - last->second < feed_kind_rules(kind_of(request)).refetch_interval_ms) continue;
    }
    if (job_counter_ == kU64Max) {
      // Put back at the front so that the refusal does not lose the request.
      queue_.push_front(std::move(request));
      return Err{FeedOutcome::Internal};
    }
    ++job_counter_;
    // Both maps copy the request as their key before it is moved into the job below.
    last_start_[request] = now;
    in_flight_[request] = job_counter_;
    return std::optional<PublicJob>{PublicJob{std::move(request), job_counter_, generation_, now,
                                              now_unix}};
  }
  return std::optional<PublicJob>{};
}

FeedOutcome PublicFeedScheduler::return_unstarted_job(const PublicJob& job,
                                                      std::uint8_t marker_kind,
                                                      std::uint64_t seconds, std::uint64_t now,
                                                      std::uint64_t now_unix) {
  if (auto c = check_feed_clock(now); c != FeedOutcome::Ok) return c;
  auto running = in_flight_.find(job.request);
  // The same request may have been handed out again under a later number, so the id must match
  // too. Otherwise an old job would free the newer one's slot.
  if (running == in_flight_.end() || running->second != job.id) return FeedOutcome::Stale;
  in_flight_.erase(running);
  if (job.generation != generation_ || !active_) return FeedOutcome::Ok;
  // Nothing was fetched, so the start must not hold the request back for its refetch interval.
  last_start_.erase(job.request);
  if (queue_.size() >= kFeedQueueLimit) return FeedOutcome::Internal;
  if (!is_queued(job.request)) queue_.push_front(job.request);
  if (is_selection(job.request, currency_, us_regions_only_)) {
    const auto& list = std::get<ListPageRequest>(job.request);
    (void)set_feed_error_marker(FeedErrorMarker{std::clamp<std::uint64_t>(seconds, 1, kMaxMarkerSeconds),
                                                list.page, marker_kind, list.currency});
  }
  // At 5000 ms with 3 seconds to wait, the next job is due at 8000 ms, unless a longer pause is
  // already set.
  back_off_until_ = std::max(back_off_until_, saturating_add(now, saturating_ms(seconds)));
  return refresh_feed_status(now_unix);
}

FeedOutcome PublicFeedScheduler::apply_fetch_result(
    const PublicJob& job, const std::variant<PublicPage, PublicFetchError>& result,
    std::uint64_t now, std::uint64_t received_unix) {
  if (auto c = check_feed_clock(now); c != FeedOutcome::Ok) return c;
  auto running = in_flight_.find(job.request);
  if (running == in_flight_.end() || running->second != job.id) return FeedOutcome::Stale;
  // The slot is freed before the generation is compared, so an outdated job stops counting against
  // the capacity even though its result is ignored.
  in_flight_.erase(running);
  if (job.generation != generation_ || !active_) return FeedOutcome::Ok;

  if (now < job.start_ms) return FeedOutcome::Clock;
  const std::uint64_t latency = now - job.start_ms;
  // Failed fetches count as samples too, so slow failures can later lower the capacity.
  latencies_.push_back(latency);
  if (latencies_.size() > kFeedLatencySamples) latencies_.pop_front();

  // Judged by the selection as it is now. A page asked for under an earlier selection is still
  // cached, but it neither sets nor clears the error marker.
  const bool of_selection = is_selection(job.request, currency_, us_regions_only_);
  if (const auto* failure = std::get_if<PublicFetchError>(&result)) {
    fast_streak_ = 0;
    std::uint64_t delay = 60;
    if (failure->kind == PublicFetchErrorKind::Unavailable) {
      // Halves down to a floor of one, as in 4, 2, 1, 1. A connection count set by the caller is
      // left alone here, unlike for a rate limit, which drops to one either way.
      if (!connections_present_) capacity_ = std::max<std::uint8_t>(capacity_ / 2, 1);
      delay = 30;
    } else if (failure->kind == PublicFetchErrorKind::RateLimited) {
      capacity_ = 1;
      delay = std::max<std::uint64_t>(failure->retry_seconds, 1);
    }
    if (of_selection) {
      const auto& list = std::get<ListPageRequest>(job.request);
      (void)set_feed_error_marker(FeedErrorMarker{std::min(delay, kMaxMarkerSeconds), list.page,
                                                  static_cast<std::uint8_t>(failure->kind),
                                                  list.currency});
    }
    // Set even if the capacity did not change, so growth waits a full minute after any failure.
    last_capacity_change_ = now;
    back_off_until_ = std::max(back_off_until_, saturating_add(now, saturating_ms(delay)));
    return refresh_feed_status(received_unix);
  }

  const auto& page = std::get<PublicPage>(result);
  if (auto r = apply_page(job, page, received_unix, of_selection); r != FeedOutcome::Ok) {
    return r;
  }
  adapt_capacity(latency, now);
  return FeedOutcome::Ok;
}

FeedOutcome PublicFeedScheduler::apply_page(const PublicJob& job, const PublicPage& page,
                                            std::uint64_t received_unix, bool of_selection) {
  const PublicRequestKind kind = kind_of(job.request);
  const FeedKindRules rules = feed_kind_rules(kind);
  // Validity runs from the start of the fetch, not from its arrival. A list page started at second
  // 1000 is valid until 4600, and one received at 4600 is already refused.
  const std::uint64_t valid_until = saturating_add(job.start_unix, rules.validity_seconds);
  if (received_unix < job.start_unix || received_unix >= valid_until) return FeedOutcome::Clock;
  // Compares positions in the two variants, so the page and request types must keep their
  // alternatives in the same order.
  if (page.index() != job.request.index()) return FeedOutcome::Stale;
  const PageTiming timing{job.start_unix, received_unix, valid_until, 1, kind, is_partial(page)};

  if (const auto* summary = std::get_if<MarketSummary>(&page)) {
    if (summary->currency != std::get<MarketPageRequest>(job.request).currency) {
      return FeedOutcome::Stale;
    }
    if (auto r = push_feed_update(MarketPageUpdate{*summary, timing}); r != FeedOutcome::Ok) {
      return r;
    }
  } else if (const auto* history = std::get_if<RentalHistoryPage>(&page)) {
    const auto& request = std::get<RentalHistoryRequest>(job.request);
    if (history->rig_id != request.rig_id || history->start != request.start) {
      return FeedOutcome::Stale;
    }
    if (auto r = push_feed_update(RentalHistoryUpdate{*history, timing}); r != FeedOutcome::Ok) {
      return r;
    }
  } else {
    const auto& request = std::get<ListPageRequest>(job.request);
    if (auto r = apply_rig_list(request, std::get<RigListPage>(page), timing);
        r != FeedOutcome::Ok) {
      return r;
    }
  }

  // A full cache gives up the page received longest ago, but only for a new request. Replacing a
  // cached page needs no room.
  if (results_.size() > kFeedResultsLimit - 1 && !results_.contains(job.request)) {
    auto oldest = results_.begin();
    for (auto it = results_.begin(); it != results_.end(); ++it) {
      if (it->second.timing.received < oldest->second.timing.received) oldest = it;
    }
    results_.erase(oldest);
  }
  results_.insert_or_assign(job.request, CachedPage{page, timing});
  // Must come before the status refresh, which would otherwise still judge by the old marker.
  if (of_selection) (void)set_feed_error_marker(std::nullopt);
  return refresh_feed_status(received_unix);
}

FeedOutcome PublicFeedScheduler::apply_rig_list(const ListPageRequest& request,
                                                const RigListPage& list,
                                                const PageTiming& timing) {
  if (list.page != request.page) return FeedOutcome::Stale;
  std::size_t unseen = 0;
  // The whole page is checked before any row is stored, so a refused page leaves rows_ unchanged.
  for (const auto& row : list.rows) {
    if (row.currency != request.currency) return FeedOutcome::Stale;
    if (request.us_regions_only && !is_known_region_code(row.region)) return FeedOutcome::Stale;
    if (!rows_.contains({row.currency, row.rig_id})) ++unseen;
  }
  if (unseen + rows_.size() > kFeedRowsLimit) return FeedOutcome::Internal;
  for (const auto& row : list.rows) {
    auto key = std::make_pair(row.currency, row.rig_id);
    auto cached = rows_.find(key);
    // A new rig carries its full row, a known one just its changes. The update is sent even
    // without changes, since it also brings the new timing.
    RigRowUpdate update{row.currency, row.rig_id, {}, std::nullopt, timing};
    if (cached != rows_.end()) {
      update.changes = row_changes(cached->second, row);
      cached->second = row;
    } else {
      update.row = row;
      rows_.emplace(std::move(key), row);
    }
    if (auto r = push_feed_update(std::move(update)); r != FeedOutcome::Ok) return r;
  }
  // Reading goes on page by page: if page 1 ends at record 100 of 250, page 2 is queued. The page
  // limit ends the chain whatever total is claimed.
  if (request.page < kMaxRigListPage && list.last_record < list.total_records) {
    return enqueue_public_request(ListPageRequest{static_cast<std::uint16_t>(request.page + 1),
                                                  request.currency, request.us_regions_only});
  }
  return FeedOutcome::Ok;
}

void PublicFeedScheduler::adapt_capacity(std::uint64_t latency, std::uint64_t now) {
  if (latency >= kFastAnswerMs) {
    fast_streak_ = 0;
    if (connections_present_) return;
  } else {
    // Held at 255 so that a long streak does not wrap to 0.
    if (fast_streak_ < 255) ++fast_streak_;
    if (connections_present_) return;
    // Growth takes 20 fast answers in a row and 60 s since the last change, and adds one slot at a
    // time up to the default capacity.
    if (fast_streak_ >= kFastStreakToGrow &&
        now >= saturating_add(last_capacity_change_, kCapacityGrowthPauseMs)) {
      capacity_ = std::min<std::uint8_t>(static_cast<std::uint8_t>(capacity_ + 1),
                                         kFeedDefaultCapacity);
      fast_streak_ = 0;
      last_capacity_change_ = now;
    }
  }
  const auto slow = std::count_if(latencies_.begin(), latencies_.end(),
                                  [](std::uint64_t l) { return l > kSlowAnswerMs; });
  if (slow >= 3) {
    capacity_ = std::max<std::uint8_t>(static_cast<std::uint8_t>(capacity_ - 1), 1);
    last_capacity_change_ = now;
    // Forgotten so that the same slow answers do not lower the capacity again on the next result.
    latencies_.clear();
  }
}

FeedOutcome PublicFeedScheduler::note_live_rig(const std::string& rig_id,
                                               std::span<const std::string> owned_rig_ids,
                                               std::uint64_t now) {
  if (auto c = check_feed_clock(now); c != FeedOutcome::Ok) return c;
  if (!active_) return FeedOutcome::Ok;
  // A full set ignores further new rigs, while those already in it still count below.
  if (live_rigs_.size() >= kFeedLiveRigLimit && !live_rigs_.contains(rig_id)) {
    return FeedOutcome::Ok;
  }
  if (live_rigs_.insert(rig_id).second) {
    if (auto r = push_feed_update(LiveRigUpdate{rig_id}); r != FeedOutcome::Ok) return r;
  }
  if (std::find(owned_rig_ids.begin(), owned_rig_ids.end(), rig_id) != owned_rig_ids.end()) {
    owned_rig_seen_ = true;
  }
  // The first event fixes the deadline and later ones do not move it: events at 1000 and 2500 ms
  // both wait until 3000. A steady stream therefore cannot put it off for good.
  if (!debounce_armed_) {
    debounce_armed_ = true;
    debounce_deadline_ = saturating_add(now, kLiveDebounceMs);
  }
  return FeedOutcome::Ok;
}

FeedOutcome PublicFeedScheduler::apply_public_feed_activity(bool active, bool connections_present,
                                                            std::uint8_t connections,
                                                            std::uint64_t now) {
  // Tested before anything changes, so a refused call leaves the feed as it was.
  if (connections_present && (connections < 1 || connections > 8)) return FeedOutcome::Internal;
  if (auto c = check_feed_clock(now); c != FeedOutcome::Ok) return c;
  if (active != active_) {
    // A generation that could not rise would make old jobs look current, so the switch is refused
    // instead.
    if (generation_ == kU64Max) return FeedOutcome::Internal;
    ++generation_;
    active_ = active;
    queue_.clear();
    debounce_armed_ = false;
    live_rigs_.clear();
    owned_rig_seen_ = false;
    marker_.reset();
    set_status(active ? FeedStatus::Waiting : FeedStatus::Off);
  }
  // Compared with the last setting, so repeating the same one does not undo a capacity lowered by
  // failures or slow answers.
  if (connections_present != connections_present_) {
    capacity_ = connections_present ? connections : kFeedDefaultCapacity;
  } else if (connections_present && connections != connections_) {
    capacity_ = connections;
  }
  connections_present_ = connections_present;
  connections_ = connections_present ? connections : 0;
  return FeedOutcome::Ok;
}

FeedOutcome PublicFeedScheduler::set_market_selection(MarketCurrency currency,
                                                      bool us_regions_only,
                                                      bool authority_running) {
  if (!authority_running) return FeedOutcome::Ok;
  if (currency == currency_ && us_regions_only == us_regions_only_) return FeedOutcome::Ok;
  currency_ = currency;
  us_regions_only_ = us_regions_only;
  marker_.reset();
  // Set and pushed directly because set_status stays silent when the status is the same, and the
  // new selection must be announced either way. The page itself is queued by the next
  // seed_public_requests.
  status_ = active_ ? FeedStatus::Waiting : FeedStatus::Off;
  return push_feed_update(StatusUpdate{status_});
}

FeedOutcome PublicFeedScheduler::refresh_feed_status(std::uint64_t now_unix) {
  if (!active_) {
    set_status(FeedStatus::Off);
    return FeedOutcome::Ok;
  }
  bool has_page = false;
  bool fresh = false;
  for (const auto& [request, cached] : results_) {
    if (!is_selection(request, currency_, us_regions_only_)) continue;
    has_page = true;
    // One page of the selection still within its validity is enough, whichever page it is.
    if (cached.timing.received <= now_unix && now_unix < cached.timing.valid_until) fresh = true;
  }
  FeedStatus s = FeedStatus::Degraded;
  // Without a marker, an expired page reads Degraded and no page at all reads Waiting. The two
  // pacing markers are ordinary waits and do not degrade the feed, while any other marker does,
  // even over a fresh page.
  if (!marker_) {
    s = fresh ? FeedStatus::Current : has_page ? FeedStatus::Degraded : FeedStatus::Waiting;
  } else if (marker_->kind == kMarkerLocalPacing || marker_->kind == kMarkerPacingBusy) {
    s = fresh ? FeedStatus::Current : FeedStatus::Waiting;
  }
  set_status(s);
  return FeedOutcome::Ok;
}

FeedOutcome PublicFeedScheduler::set_feed_error_marker(std::optional<FeedErrorMarker> marker) {
  if (marker == marker_) return FeedOutcome::Ok;
  marker_ = marker;
  // The status may be unchanged. The update is sent so that the change of marker is noticed.
  return push_feed_update(StatusUpdate{status_});
}

FeedOutcome PublicFeedScheduler::push_feed_update(FeedUpdate update) {
  if (updates_.size() < kFeedUpdateLimit) {
    updates_.push_back(std::move(update));
    update_counter_ = saturating_add(update_counter_, 1);
    return FeedOutcome::Ok;
  }
  // The worker has fallen behind: drop everything and stop, so the queue
  // never grows and the screen reads degraded.
  updates_.clear();
  stop_observation();
  // Assigned directly, since set_status would call back into this method. The reader then finds a
  // single Degraded update in the emptied queue.
  status_ = FeedStatus::Degraded;
  updates_.push_back(StatusUpdate{FeedStatus::Degraded});
  update_counter_ = saturating_add(update_counter_, 1);
  return FeedOutcome::Internal;
}

// Asking uses up the answer: a true result clears the owned-rig flag and starts the 30 s spacing.
// The early returns leave the flag set, so a sighting during the wait is reported later. After a
// refresh at 50'000 ms the next is due at 80'000 at the earliest.
bool PublicFeedScheduler::is_market_refresh_due(std::uint64_t now, bool authority_running) {
  if (!authority_running || !active_) return false;
  if (debounce_armed_ && now < debounce_deadline_) return false;
  if (refreshed_before_ && now < saturating_add(last_refresh_, kOwnerRefreshSpacingMs)) {
    return false;
  }
  const bool seen = std::exchange(owned_rig_seen_, false);
  if (seen) {
    refreshed_before_ = true;
    last_refresh_ = now;
  }
  return seen;
}

// Empties the queue either way. Without a running authority the waiting updates are thrown away,
// not kept for the next call.
std::vector<FeedUpdate> PublicFeedScheduler::take_public_feed_updates(bool authority_running) {
  std::vector<FeedUpdate> out;
  if (authority_running) out.assign(std::make_move_iterator(updates_.begin()),
                                    std::make_move_iterator(updates_.end()));
  updates_.clear();
  return out;
}

}  // namespace bw
