#pragma once
// The parts of the worker snapshot that the empty snapshot fills: what the
// window shows before the worker has answered or when it has nothing to show.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/presentation/history_records.h"
#include "app/presentation/pricing_controls_state.h"
#include "app/presentation/worker_views.h"

namespace bw {

// The market status members of the snapshot.
struct MarketStatusView {
  std::uint8_t marker = 0;              // first marker byte; 255 before any status
  std::uint8_t public_connections = 0;  // from the public-connection setting
  std::uint8_t state = 0;
  std::uint64_t observed_at = 0;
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
  std::uint8_t display_currency = 0;         // 0 USD, 1 EUR, 2 GBP
  std::uint8_t market_display_currency = 0;  // 0 BTC, 1 LTC, 2 DOGE, 3 ETH, 4 BCH
  std::optional<std::string> progress_path;  // the last path a command's progress named
  // Filled by the readiness summary while a profile is open; empty otherwise.
  PricingControlsState pricing_controls;
};

WorkerSnapshot empty_worker_snapshot();

}  // namespace bw
