#pragma once
// The handlers of the Settings, Overview, Activity and rig-control
// callbacks: each checks what it needs, then sends one worker command through
// the command gate or writes one refusal sentence. Texts the window passes
// back unchanged are not read here; the worker checks them.

#include <QPointer>
#include <QString>

#include "desktop/window_model.h"
#include "desktop/workspace/workspace_cells.h"

namespace bw {

inline constexpr const char* kApiFieldsRefusedText = "Enter both API fields using 16\u2013256 printable characters each.";
inline constexpr const char* kOpenBeforeReviewText = "Open the admitted local profile before Review.";
inline constexpr const char* kOpenBeforeCancelReviewText = "Open the admitted local profile before cancelling Review.";

// Takes the two API fields' texts, handed over once by the save, into
// wiping storage whenever a profile is open, whatever the outcome, and then
// clears `api_key_entered` and `api_secret_entered`, which tells the window
// to wipe and empty both fields; when the pair is refused, the flag of a
// field that passed stays set, so that field keeps its text, and the status
// names the wrong field and why. Without an open profile nothing is taken
// and both fields keep their text. The window never holds either text
// anywhere else: it knows only whether each field is empty.
void handle_save_api_credentials(const QPointer<WindowModel>& window, WorkerCell& worker, const QString& key,
                                 const QString& secret);
void handle_use_credential_file(const QPointer<WindowModel>& window, WorkerCell& worker);
void handle_refresh_owned_rigs(const QPointer<WindowModel>& window, WorkerCell& worker);
// Sign in on the open profile; without one nothing is sent.
void handle_sign_in(const QPointer<WindowModel>& window, WorkerCell& worker);
// "refresh-observation" (the selected rigs) or "reconcile-observation";
// "confirm-rigs" (with the owner's consent switch) and "cancel-rigs" of the
// rig verification.
void handle_observation_action(const QPointer<WindowModel>& window, Workspace& workspace, const QString& action);
// "acquire", "renew" or "stop" on a rig, with the controller generation the
// owner saw as a decimal identifier.
void handle_rig_control_action(const QPointer<WindowModel>& window, WorkerCell& worker, const QString& action,
                               const QString& rig_id, const QString& generation);
void handle_check_pending_request(const QPointer<WindowModel>& window, WorkerCell& worker, const QString& first,
                                  const QString& second);
void handle_prepare_extension_review(const QPointer<WindowModel>& window, WorkerCell& worker, const QString& rig,
                                     const QString& hours, const QString& minutes);
void handle_cancel_extension_review(const QPointer<WindowModel>& window, WorkerCell& worker, const QString& text);
// 0 the default, 1 to 8 that many; anything else is ignored.
void handle_public_connections_chosen(const QPointer<WindowModel>& window, WorkerCell& worker, int count);

}  // namespace bw
