#pragma once
// The window thread's cells that the handlers share with the pump beside the
// worker's handle: the owner's rig selection and the public market currency
// choice on its way to the worker.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/public_web/market_currency.h"
#include "desktop/workspace/worker_cell.h"

namespace bw {

struct RigSelection {
  std::optional<std::string> key;
  std::set<std::string> rig_ids;  // each once, in byte order

  std::vector<std::string> list() const { return {rig_ids.begin(), rig_ids.end()}; }
};

enum class MarketApplyStatus : std::uint8_t { WorkerStopped = 0, NotAccepted = 1, Normal = 2 };

struct MarketCurrencyRequest {
  MarketApplyStatus apply_status = MarketApplyStatus::Normal;
  std::optional<MarketCurrency> pending_code;  // still to be sent
  std::optional<MarketCurrency> sent_code;     // sent, not yet confirmed by a snapshot
};

struct Workspace {
  WorkerCell worker;
  RigSelection rig_selection;
  MarketCurrencyRequest market_currency_request;
};

}  // namespace bw
