#pragma once
// The public market currency choice: the handler that takes the owner's
// choice, the pump's step that sends a choice left pending while another
// command ran, and what the window shows meanwhile.

#include <QPointer>
#include <QString>

#include <optional>

#include "app/interfaces/worker_snapshot.h"
#include "desktop/window_model.h"
#include "desktop/workspace/workspace_cells.h"

namespace bw {

inline constexpr const char* kUnsupportedMarketCurrencyText = "Unsupported public market currency was rejected.";
inline constexpr const char* kMarketWorkerStoppedText =
    "The local worker is stopped. Reopen the profile before changing the market display.";

std::optional<MarketCurrency> market_currency_of(const QString& code);
QString market_currency_text(MarketCurrency currency);
// The snapshot's public market currency; BTC for a byte outside the five.
MarketCurrency snapshot_market_currency(const WorkerSnapshot& snapshot);

void handle_market_display_currency_changed(const QPointer<WindowModel>& window, Workspace& workspace,
                                            const QString& code);

// The shown currency (the pending choice, else the snapshot's) and the
// notice that goes with the request's state.
void switch_market_currency(WindowModel& window, const WorkerSnapshot& snapshot,
                            const MarketCurrencyRequest& request);

// With no command in flight: sends the pending choice, or drops it when the
// snapshot already shows it.
void send_pending_market_currency(WindowModel& window, ProfileWorkerFacade& handle, MarketCurrencyRequest& request);

}  // namespace bw
