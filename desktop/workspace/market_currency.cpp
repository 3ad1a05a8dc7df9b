/*
 * Carries the owner's choice of market currency to the worker and shows how far it got. The
 * workspace's request holds the state: pending_code is the choice still to be seen in a snapshot,
 * and sent_code marks one the worker has accepted. The handler submits at once when no command is
 * in flight; otherwise the choice waits for a later call of send_pending_market_currency.
 * Acceptance alone does not clear the pending choice, so the window keeps showing it until a
 * snapshot agrees.
 */
#include "desktop/workspace/market_currency.h"

#include "app/interfaces/worker_commands.h"
#include "app/interfaces/worker_facade.h"
#include "desktop/workspace/command_gate.h"
#include "desktop/workspace/handler_support.h"
#include "desktop/workspace/running_command.h"

namespace bw {
namespace {

// Turns a submit result into request state. The stopped and exhausted results drop the choice as
// well, so no later tick sends it again and the failure notice can show.
void record_submission(WindowModel& window, MarketCurrencyRequest& request, std::uint8_t result) {
  switch (result) {
    case kSubmitAccepted:
      request.sent_code = request.pending_code;
      show_command_running(window, running_command_name(SetMarketDisplayCurrency{}));
      return;
    case kSubmitNotDelivered:
      request = {MarketApplyStatus::WorkerStopped, std::nullopt, std::nullopt};
      return;
    case kSubmitExhausted:
      request = {MarketApplyStatus::NotAccepted, std::nullopt, std::nullopt};
      return;
    default:
      return;  // refused while busy: the next idle tick tries again
  }
}

}  // namespace

// The match is exact and case-sensitive, so a code in another case or with spaces around it yields
// nothing.
std::optional<MarketCurrency> market_currency_of(const QString& code) {
  for (const MarketCurrency currency : kMarketCurrencies) {
    const std::string_view text = market_currency_upper(currency);
    if (code == QLatin1String(text.data(), static_cast<qsizetype>(text.size()))) return currency;
  }
  return std::nullopt;
}

QString market_currency_text(MarketCurrency currency) {
  const std::string_view text = market_currency_upper(currency);
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

MarketCurrency snapshot_market_currency(const WorkerSnapshot& snapshot) {
  return snapshot.market_display_currency <= 4 ? static_cast<MarketCurrency>(snapshot.market_display_currency)
                                               : MarketCurrency::BTC;
}

void switch_market_currency(WindowModel& window, const WorkerSnapshot& snapshot,
                            const MarketCurrencyRequest& request) {
  const MarketCurrency shown = request.pending_code.value_or(snapshot_market_currency(snapshot));
  const QString code = market_currency_text(shown);
  window.market().set_market_currency(code);
  // A pending choice takes precedence over a failure status. With nothing pending and a Normal
  // status, the feed status keeps its present text.
  if (request.pending_code) {
    window.market().set_market_feed_status(
        QStringLiteral("Switching public market display to ") + code + QStringLiteral(". Only cached ") + code +
        QStringLiteral(" observations are shown while the local worker applies the latest "
                       "choice; automatic-pricing currencies are unchanged."));
  } else if (request.apply_status == MarketApplyStatus::WorkerStopped) {
    window.market().set_market_feed_status(
        QStringLiteral("The local worker stopped before the market display choice was applied. Reopen the profile "
                       "and choose the currency again."));
  } else if (request.apply_status == MarketApplyStatus::NotAccepted) {
    window.market().set_market_feed_status(
        QStringLiteral("The local worker could not accept another market display choice. Reopen the profile and "
                       "choose the currency again."));
  }
}

void send_pending_market_currency(WindowModel& window, ProfileWorkerFacade& handle, MarketCurrencyRequest& request) {
  // Call this only with no command in flight: an earlier send has then ended, and clearing its
  // mark leaves the snapshot alone to decide whether the choice must be sent again.
  request.sent_code.reset();
  // An empty pending choice never equals a currency, so it falls through to the return below and
  // apply_status keeps any failure.
  if (request.pending_code == snapshot_market_currency(handle.snapshot())) {
    request.pending_code.reset();
    request.apply_status = MarketApplyStatus::Normal;
    return;
  }
  if (!request.pending_code) return;
  record_submission(window, request,
                    handle.submit(SetMarketDisplayCurrency{static_cast<std::uint8_t>(*request.pending_code)}));
}

void handle_market_display_currency_changed(const QPointer<WindowModel>& window, Workspace& workspace,
                                            const QString& code) {
  WindowModel* model = usable_window(window);
  if (model == nullptr) return;
  const auto chosen = market_currency_of(code);
  if (!chosen) {
    model->shell().set_status_text(QString::fromUtf8(kUnsupportedMarketCurrencyText));
    return;
  }
  MarketCurrencyRequest& request = workspace.market_currency_request;
  auto borrow = workspace.worker.borrow();
  ProfileWorkerFacade* handle = borrow.worker();
  if (handle == nullptr) {
    request = {MarketApplyStatus::WorkerStopped, std::nullopt, std::nullopt};
    model->market().set_market_feed_status(QString::fromUtf8(kMarketWorkerStoppedText));
    return;
  }
  const MarketCurrency current = snapshot_market_currency(handle->snapshot());
  request.apply_status = MarketApplyStatus::Normal;
  // Picking the current currency cancels the choice only if nothing was sent. Say the snapshot
  // shows BTC while a switch to another currency runs: picking BTC again must stay pending, or
  // that switch would land and remain. The next idle tick then sends BTC.
  if (!request.sent_code && *chosen == current) {
    request.pending_code.reset();
  } else {
    request.pending_code = *chosen;
  }
  if (!handle->command_in_flight()) {
    request.sent_code.reset();
    if (request.pending_code == current) {
      request.pending_code.reset();
    } else if (request.pending_code) {
      record_submission(*model, request,
                        handle->submit(SetMarketDisplayCurrency{static_cast<std::uint8_t>(*request.pending_code)}));
    }
  }
  switch_market_currency(*model, handle->snapshot(), request);
}

}  // namespace bw
