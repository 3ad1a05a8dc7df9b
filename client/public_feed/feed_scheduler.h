#pragma once
// The single-threaded heart of the public feed: which public pages to fetch
// and when, how many fetches may run at once, how failures and slow answers
// change that, which results are still valid, and what the worker is told.
// Pure state: no threads, no network, no clock of its own. Every operation
// takes the runtime's monotonic milliseconds and, where needed, Unix
// seconds; only the profile worker thread calls it.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "client/public_pages/public_request.h"
#include "core/util/result.h"

namespace bw {

// The one-byte outcome of every operation: Ok, or a failure kind. A refused
// request passes its PageParseError code through unchanged.
enum class FeedOutcome : std::uint8_t { Internal = 0, Stale = 1, Clock = 6, Ok = 255 };

inline constexpr FeedOutcome feed_outcome_of(PageParseError e) {
  return static_cast<FeedOutcome>(static_cast<std::uint8_t>(e));
}

// Checks a request before it is queued, as the address builder does; nothing
// when it may be fetched, else the code it is refused with.
using PublicRequestCheck = std::function<std::optional<PageParseError>(const PublicRequest&)>;

struct FeedKindRules {
  std::uint64_t refetch_interval_ms;
  std::uint64_t validity_seconds;
};
FeedKindRules feed_kind_rules(PublicRequestKind kind);

inline constexpr std::size_t kFeedQueueLimit = 128;
inline constexpr std::size_t kFeedResultsLimit = 128;
inline constexpr std::size_t kFeedRowsLimit = 5000;
inline constexpr std::size_t kFeedLiveRigLimit = 128;
inline constexpr std::size_t kFeedUpdateLimit = 2048;
inline constexpr std::size_t kFeedLatencySamples = 10;
inline constexpr std::uint8_t kFeedDefaultCapacity = 4;

enum class FeedStatus : std::uint8_t { Off = 0, Waiting = 1, Current = 2, Degraded = 3 };

// Marker kinds 0 to 5 are the fetch failure kinds; 6 the egress budget asked
// to wait; 7 the pacing store was busy.
inline constexpr std::uint8_t kMarkerLocalPacing = 6;
inline constexpr std::uint8_t kMarkerPacingBusy = 7;

struct FeedErrorMarker {
  std::uint64_t retry_seconds = 0;
  std::uint16_t page = 0;
  std::uint8_t kind = 0;
  MarketCurrency currency = MarketCurrency::BTC;
  friend bool operator==(const FeedErrorMarker&, const FeedErrorMarker&) = default;
};

struct PublicJob {
  PublicRequest request;
  std::uint64_t id = 0;
  std::uint64_t generation = 0;
  std::uint64_t start_ms = 0;
  std::uint64_t start_unix = 0;
};

struct PageTiming {
  std::uint64_t valid_from = 0;   // the job's start, Unix seconds
  std::uint64_t received = 0;     // the fetch's completion, Unix seconds
  std::uint64_t valid_until = 0;  // valid-from plus the kind's validity window
  std::uint16_t source = 1;
  PublicRequestKind kind = PublicRequestKind::MarketPage;
  bool partial = false;
  friend bool operator==(const PageTiming&, const PageTiming&) = default;
};

struct CachedPage {
  PublicPage page;
  PageTiming timing;
};

// What changed in a rig list row since it was last seen, in this order.
struct PriceChange {
  std::string price;
};
struct AdvertisedHashRateChange {
  HashRate hash_rate;
};
struct LiveHashRatesChange {
  HashRate m5, m15, m30;
};
struct RentalHoursChange {
  std::uint32_t min_hours, max_hours;
};
struct RentableChange {
  bool rentable;
};
struct RegionChange {
  std::string region;
};
using RowChange = std::variant<PriceChange, AdvertisedHashRateChange, LiveHashRatesChange,
                               RentalHoursChange, RentableChange, RegionChange>;

struct MarketPageUpdate {
  MarketSummary summary;
  PageTiming timing;
};
struct RentalHistoryUpdate {
  RentalHistoryPage history;
  PageTiming timing;
};
struct LiveRigUpdate {
  std::string rig_id;
};
struct StatusUpdate {
  FeedStatus status;
};
struct RigRowUpdate {
  MarketCurrency currency;
  std::string rig_id;
  std::vector<RowChange> changes;   // empty when nothing changed
  std::optional<RigListRow> row;    // the whole row when the rig was not cached
  PageTiming timing;
};
using FeedUpdate =
    std::variant<MarketPageUpdate, RentalHistoryUpdate, LiveRigUpdate, StatusUpdate, RigRowUpdate>;

class PublicFeedScheduler {
 public:
  explicit PublicFeedScheduler(PublicRequestCheck check);

  FeedOutcome check_feed_clock(std::uint64_t now);
  FeedOutcome enqueue_public_request(const PublicRequest& request);
  FeedOutcome seed_public_requests(std::uint64_t now, std::uint64_t now_unix);
  Result<std::optional<PublicJob>, FeedOutcome> take_next_public_job(std::uint64_t now,
                                                                     std::uint64_t now_unix);
  // For a job whose fetch the egress budget refused.
  FeedOutcome return_unstarted_job(const PublicJob& job, std::uint8_t marker_kind,
                                   std::uint64_t seconds, std::uint64_t now,
                                   std::uint64_t now_unix);
  FeedOutcome apply_fetch_result(const PublicJob& job,
                                 const std::variant<PublicPage, PublicFetchError>& result,
                                 std::uint64_t now, std::uint64_t received_unix);
  FeedOutcome note_live_rig(const std::string& rig_id, std::span<const std::string> owned_rig_ids,
                            std::uint64_t now);
  FeedOutcome apply_public_feed_activity(bool active, bool connections_present,
                                         std::uint8_t connections, std::uint64_t now);
  // Takes effect only while the runtime's authority is running.
  FeedOutcome set_market_selection(MarketCurrency currency, bool us_regions_only,
                                   bool authority_running);
  FeedOutcome refresh_feed_status(std::uint64_t now_unix);
  FeedOutcome set_feed_error_marker(std::optional<FeedErrorMarker> marker);
  FeedOutcome push_feed_update(FeedUpdate update);

  // Forgets the live events seen so far: the debounce is disarmed, the live
  // rig ids emptied and the owned-rig flag cleared (a deadline extension).
  void forget_live_events();
  // Holds every fetch back until at least `until` (the egress budget asked
  // the socket start to wait).
  void hold_back_until(std::uint64_t until);
  // True when the worker should refresh the owner's data now: a live event
  // named an owned rig, the debounce has passed and the last refresh is at
  // least 30 s old. Clears the owned-rig flag when it answers true.
  bool is_market_refresh_due(std::uint64_t now, bool authority_running);
  // Every pending update in queue order; the queue is left empty.
  std::vector<FeedUpdate> take_public_feed_updates(bool authority_running);

  bool active() const { return active_; }
  FeedStatus status() const { return status_; }
  MarketCurrency selection_currency() const { return currency_; }
  bool selection_us_regions_only() const { return us_regions_only_; }
  const std::optional<FeedErrorMarker>& error_marker() const { return marker_; }
  bool connections_present() const { return connections_present_; }
  std::uint8_t connections() const { return connections_; }
  std::uint8_t capacity() const { return capacity_; }
  std::uint64_t generation() const { return generation_; }
  std::size_t in_flight_count() const { return in_flight_.size(); }
  std::uint64_t back_off_until() const { return back_off_until_; }

 private:
  friend class PublicFeedSchedulerTestPeer;

  bool is_queued(const PublicRequest& r) const;
  void set_status(FeedStatus s);
  void stop_observation();  // off without the other effects of a switch-off
  void forget_last_starts(std::uint64_t now);
  FeedOutcome apply_page(const PublicJob& job, const PublicPage& page, std::uint64_t received_unix,
                         bool of_selection);
  FeedOutcome apply_rig_list(const ListPageRequest& request, const RigListPage& list,
                             const PageTiming& timing);
  void adapt_capacity(std::uint64_t latency, std::uint64_t now);

  PublicRequestCheck check_;
  bool active_ = false;
  MarketCurrency currency_ = MarketCurrency::BTC;
  bool us_regions_only_ = true;
  bool connections_present_ = false;
  std::uint8_t connections_ = 0;
  std::uint8_t capacity_ = kFeedDefaultCapacity;
  std::uint8_t fast_streak_ = 0;
  std::uint64_t last_capacity_change_ = 0;
  std::uint64_t back_off_until_ = 0;
  std::deque<std::uint64_t> latencies_;
  std::deque<PublicRequest> queue_;
  std::map<PublicRequest, std::uint64_t> in_flight_;
  std::map<PublicRequest, std::uint64_t> last_start_;
  std::uint64_t job_counter_ = 0;
  std::uint64_t generation_ = 0;
  std::map<PublicRequest, CachedPage> results_;
  std::map<std::pair<MarketCurrency, std::string>, RigListRow> rows_;
  std::set<std::string> live_rigs_;
  bool debounce_armed_ = false;
  std::uint64_t debounce_deadline_ = 0;
  bool refreshed_before_ = false;
  std::uint64_t last_refresh_ = 0;
  bool owned_rig_seen_ = false;
  std::optional<FeedErrorMarker> marker_;
  FeedStatus status_ = FeedStatus::Off;
  std::deque<FeedUpdate> updates_;
  std::uint64_t update_counter_ = 0;
  std::uint64_t last_seen_ms_ = 0;
};

}  // namespace bw
