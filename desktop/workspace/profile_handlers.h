#pragma once
// The handlers of the window's profile, records and display-currency
// callbacks:
// each turns one raised callback into one worker command through the
// command gate. A word a handler does not know is ignored; a window that is
// gone, or a call from another thread, does nothing.

#include <QPointer>
#include <QString>
#include <optional>

#include "desktop/window_model.h"
#include "desktop/workspace/worker_cell.h"

namespace bw {

// "open", "create", "recover-init" and "recover-keys" carry the window's
// profile folder unchanged; "close" and "refresh" carry nothing.
void handle_profile_action(const QPointer<WindowModel>& window, WorkerCell& worker, const QString& action);

// "refresh" 0, "more-price" 1, "more-automation" 2, "more-activity" 3.
void handle_records_action(const QPointer<WindowModel>& window, WorkerCell& worker, const QString& action);

// "USD", "EUR" or "GBP", only while a profile is open (the latest
// snapshot carries its generation).
void handle_display_currency_changed(const QPointer<WindowModel>& window, WorkerCell& worker, const QString& code);
// Sends the removal the Settings confirmation named.
void handle_remove_old_price_history(const QPointer<WindowModel>& window, WorkerCell& worker);
// The first missing or damaged sealed history file the last snapshot named:
// restored from `folder` (the owner's text, used as the path unchanged), or
// set aside when `folder` is none.
void handle_resolve_sealed_history(const QPointer<WindowModel>& window, WorkerCell& worker,
                                   const std::optional<QString>& folder);

// Accepts the older customer.sqlite3 the last snapshot named, for the
// count of sent changes it showed.
void handle_accept_older_database(const QPointer<WindowModel>& window, WorkerCell& worker);

// Installs the handlers on the window's callbacks.
void install_profile_handlers(WindowModel& window, WorkerCell& worker);

}  // namespace bw
