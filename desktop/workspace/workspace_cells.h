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

#include "app/interfaces/worker_commands.h"
#include "desktop/view_models/rig_selection.h"
#include "desktop/workspace/status_hold.h"
#include "desktop/workspace/status_wait_count.h"
#include "desktop/workspace/wait_countdown.h"
#include "desktop/workspace/worker_cell.h"

namespace bw {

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
  // Turn On went on with a ready preparation whose signed names the owner
  // had confirmed before the press; when, in Unix seconds, if this window
  // sent that confirmation.
  bool earlier_names = false;
  std::optional<std::int64_t> names_confirmed_at{};
};

// The owner's confirmation of one preparation's signed names, as sent.
struct NamesConfirmation {
  std::uint64_t preparation = 0;
  std::int64_t at = 0;  // Unix seconds
};

struct Workspace {
  WorkerCell worker;
  RigSelection rig_selection;
  MarketCurrencyRequest market_currency_request;
  std::optional<PendingTurnOn> pending_turn_on;
  StatusLineHold status_hold;
  std::optional<NamesConfirmation> names_confirmed;
  // The waits the window counts down between the worker's publications.
  WaitCountdown preparation_retry;
  WaitCountdown evidence_retry;
  WaitCountdown command_wait;  // the running command's pacing wait
  WaitCountdown market_page_wait;  // a late market page's wait for local pacing
  StatusWaitCount status_wait;  // a wait the status line names
  TextWaitCount account_status_wait;  // a wait the account's sentence names
  TextWaitCount owner_refresh_wait;   // the owner refresh's paced retry
  std::uint64_t preparation_wait_number = 0;  // the preparation's wait last counted
  std::uint64_t preparation_said_wait_number = 0;  // the last of them its sentence named
};

}  // namespace bw
