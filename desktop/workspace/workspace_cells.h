#pragma once
// The window thread's cells that the handlers share with the pump beside the
// worker's handle: the owner's rig selection, the public market currency
// choice on its way to the worker, a guided turn-on waiting for its save and
// the status line's hold of the owner's latest outcome.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/worker/worker_commands.h"
#include "client/public_pages/market_currency.h"
#include "desktop/workspace/status_hold.h"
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

// A guided turn-on that waits for its policy save: the draft that was
// sent and the saved policy's reference text at the time (empty for none).
struct PendingTurnOn {
  SavePolicy draft;
  std::string reference_text;
  // The draft was sent again once, at the generation the refused save left.
  bool resent = false;
};

struct Workspace {
  WorkerCell worker;
  RigSelection rig_selection;
  MarketCurrencyRequest market_currency_request;
  std::optional<PendingTurnOn> pending_turn_on;
  StatusLineHold status_hold;
};

}  // namespace bw
