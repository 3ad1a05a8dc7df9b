#pragma once
// The parts of the worker snapshot that the empty snapshot fills: what the
// window shows before the worker has answered or when it has nothing to show.

#include <cstdint>
#include <optional>
#include <array>
#include <string>
#include <variant>
#include <vector>

#include "app/interfaces/display_currency_choice.h"
#include "app/interfaces/history_records.h"
#include "app/interfaces/pricing_controls_state.h"
#include "app/interfaces/worker_views.h"
#include "core/listing/market_currency.h"

namespace bw {

// The market status members of the snapshot.
struct MarketStatusView {
  std::uint8_t marker = 0;              // first marker byte; 255 before any status
  std::uint8_t public_connections = 0;  // from the public-connection setting
  std::uint8_t state = 0;
  std::uint64_t observed_at = 0;
};

// The public market feed as the Market page shows it. Currency bytes: 0
// BTC, 1 LTC, 2 DOGE, 3 ETH, 4 BCH, 255 none. Hash units: 0 H, 1 K, 2 M,
// 3 G, 4 T, 5 P, 6 E.
// The feed's state after one of its threads failed and stopped it.
inline constexpr std::uint8_t kFeedStateStoppedByFailure = 4;
// The feed's state while the account session's grant has lapsed (its
// check-in is being retried): no feed runs, and one starts again by itself
// once the session is checked in again.
inline constexpr std::uint8_t kFeedStatePausedForSession = 5;
// The feed's state while the open profile has saved keys but no account
// session (never signed in, or its session not restored a second time in
// one run): one starts by itself once the owner signs in and the session
// is checked in.
inline constexpr std::uint8_t kFeedStatePausedForSignIn = 6;

struct PublicFeedStatus {
  std::uint64_t page_wait_seconds = 0;  // a late page's wait for local pacing
  std::uint16_t page = 0;               // the late page
  std::uint8_t page_issue = 0;          // 0 invalid ... 6 local pacing, 7 local request ledger
  std::uint8_t page_currency = 255;     // 255: no page is late
  std::uint64_t active_connections = 0;
  std::uint64_t data_revision = 0;  // changes whenever the records change
  std::uint8_t connection_limit = 0;
  std::uint8_t selected_currency = 0;
  // 0 disabled, 1 waiting, 2 fresh, 3 stale or failing, 4 stopped by a fault, 5 paused, 6 paused until sign-in
  std::uint8_t feed_state = 0;
  bool connections_configured = false;
  std::uint8_t configured_connections = 0;  // 1 to 8
  bool socket_connected = false;
};

struct PublicHashRate {
  std::string value;
  std::uint8_t unit = 0;
};

// One live change to a listing; `kind` names the member that carries it:
// 0 price, 1 advertised, 2 speeds, 3 min and max hours, 4 available, 5 name.
struct PublicListingUpdate {
  std::uint8_t kind = 0;
  std::string price{};
  PublicHashRate advertised{};
  std::array<PublicHashRate, 3> speeds{};
  std::uint32_t min_hours = 0;
  std::uint32_t max_hours = 0;
  bool available = false;
  std::string name{};
};

struct PublicListingBody {
  std::string rig_id;
  std::string name;
  PublicHashRate advertised;
  std::array<PublicHashRate, 3> speeds{};  // 5, 15 and 30 minute averages
  std::string price;                        // per price unit and day
  std::uint8_t price_unit = 0;
  std::uint32_t min_hours = 0;
  std::uint32_t max_hours = 0;
  bool available = false;
  std::uint8_t currency = 0;
  std::uint64_t observed_at = 0;  // Unix seconds
  std::uint64_t stale_at = 0;
  std::vector<PublicListingUpdate> updates{};
};

struct PublicListing {
  std::string listing_id;
  std::uint8_t currency = 0;
  std::optional<PublicListingBody> body{};
};

struct PublicCurrencySummary {
  std::uint8_t currency = 0;
  std::uint32_t available_count = 0;
  std::uint32_t rented_count = 0;
  std::string last_price;
  std::string last20_average;
  std::string suggested;
  std::uint64_t observed_at = 0;
  std::uint64_t stale_at = 0;
  std::uint8_t price_unit = 5;  // the three prices are per this hash unit and day; the market's cards quote per PH
};

struct PublicRefreshPending {
  std::string rig_id;
};

using PublicListingRecord = std::variant<PublicListing, PublicCurrencySummary, PublicRefreshPending>;

// The disk space of the open profile: its live database with the side
// files beside it, its sealed journal segments, and what the volume that
// holds it can still take.
struct ArchiveSpaceView {
  std::uint64_t live_bytes = 0;
  std::uint64_t segment_count = 0;
  std::uint64_t segment_bytes = 0;
  std::uint64_t free_bytes = 0;
  // The old segments the owner may remove now, as the removal would take
  // them: how many, their bytes and the number of the last (0: none).
  std::uint64_t removable_count = 0;
  std::uint64_t removable_bytes = 0;
  std::uint32_t removable_through = 0;
  // The entries the open set aside, and the segments the owner gave up:
  // one sentence for each of the two at most.
  std::vector<std::string> history_file_notes{};
  // The missing or damaged ones, each with its sentence: Settings offers to
  // restore or set aside each of them.
  struct HistoryFault {
    std::uint32_t segment = 0;
    std::string sentence;
    friend bool operator==(const HistoryFault&, const HistoryFault&) = default;
  };
  std::vector<HistoryFault> history_faults{};
  // The segments the owner gave up: recorded, but not in the folder.
  std::uint64_t segments_set_aside = 0;
  friend bool operator==(const ArchiveSpaceView&, const ArchiveSpaceView&) = default;
};

// A customer.sqlite3 older than the nonce store, as Settings shows it while
// pricing is held: the sentence, the label of the one action that accepts
// it and the count of sent changes that action accepts.
struct OlderDatabaseOffer {
  std::string sentence;
  std::string accept_text;
  std::uint64_t missing_changes = 0;
  friend bool operator==(const OlderDatabaseOffer&, const OlderDatabaseOffer&) = default;
};

struct WorkerSnapshot {
  std::string status_text;
  std::string detail_text;
  PricingView pricing;
  KnownRigList known_rigs;
  HistoryView history;
  std::uint8_t profile_status = 0;  // 0 none ... 6 worker stopped
  std::optional<std::uint64_t> profile_generation;
  std::optional<std::string> interrupted_migration_folder;
  std::vector<std::string> public_observations;  // the feed's observations, none here
  MarketStatusView market;
  // Filled by the profile worker. `known_rigs` is the owner view,
  // `public_observations` the public feed notices (each delivered once) and
  // `market` the public feed status.
  std::string installation_id;
  bool credentials_configured = false;
  bool automatic_updates = false;
  DisplayCurrencyChoice display_currency = DisplayCurrencyChoice::USD;
  std::uint8_t market_display_currency = 0;  // a MarketCurrency: 0 BTC, 1 LTC, 2 DOGE, 3 ETH, 4 BCH
  std::optional<std::string> progress_path;  // the last path a command's progress named
  // Filled by the readiness summary while a profile is open; empty otherwise.
  PricingControlsState pricing_controls;
  // Filled by the public market feed: its status and the listing records
  // received, oldest first. Public observations only; they never feed pricing.
  PublicFeedStatus public_feed{};
  std::vector<PublicListingRecord> public_listings{};
  // Filled by the readiness summary while a profile is open and its folder
  // could be read.
  std::optional<ArchiveSpaceView> archive_space{};
  // While the open profile's customer.sqlite3 is older than the nonce store.
  std::optional<OlderDatabaseOffer> older_database{};
  // What the last refused open found interrupted: Settings offers to resume
  // only these.
  bool setup_interrupted = false;
  bool key_save_interrupted = false;
  // How many interrupted Applies the worker's own reconciliation has closed
  // since it started: a sentence that still says such an Apply is not
  // settled gives way to the one that says it was.
  std::uint64_t applies_reconciled = 0;
};

WorkerSnapshot empty_worker_snapshot();

}  // namespace bw
