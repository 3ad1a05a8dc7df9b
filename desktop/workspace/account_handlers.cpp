/*
 * Turns the owner's actions in the window into commands for the profile worker. Each handler first
 * asks for a usable window and returns without one, then checks what its action needs, and passes
 * the command to send_workspace_command. Where a command acts on the open profile's own data, it
 * carries the generation read just before, which ties it to the profile that was open at that
 * moment. The handlers that use up something the owner entered, the API keys or the confirmation
 * switch, ask whether another command is in flight before they touch it, so a refusal costs the
 * owner nothing.
 */
#include "desktop/workspace/account_handlers.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/interfaces/rig_verification_shown.h"
#include "app/interfaces/worker_commands.h"
#include "app/interfaces/worker_facade.h"
#include "desktop/texts/qt_text.h"
#include "desktop/workspace/api_credentials.h"
#include "desktop/workspace/command_gate.h"
#include "desktop/texts/form_texts.h"
#include "desktop/workspace/handler_support.h"

namespace bw {
namespace {

// The words must match exactly. Since "acquire" maps to 0, callers have to test whether a value is
// present and not the value itself.
std::optional<std::uint8_t> controller_action(const QString& word) {
  if (word == QLatin1String("acquire")) return 0;
  if (word == QLatin1String("renew")) return 1;
  if (word == QLatin1String("stop")) return 2;
  return std::nullopt;
}

// The key of the rig verification the window shows now.
std::string shown_verification(WorkerCell& worker) {
  // `handle` is used only while this borrow lives. The borrow ends on return, so it is over before
  // the caller's send_workspace_command starts on the same cell.
  WorkerCell::Borrow borrow = worker.borrow();
  const ProfileWorkerFacade* handle = borrow.worker();
  // Without a worker, or without a status from it, the key is that of an empty status, so the
  // caller always has a key to send.
  if (handle == nullptr) return shown_verification_key(SharedStatus{});
  return shown_verification_key(handle->shared_status().value_or(SharedStatus{}));
}

}  // namespace

void handle_save_api_credentials(const QPointer<WindowModel>& window, WorkerCell& worker, const QString& key,
                                 const QString& secret) {
  WindowModel* model = usable_window(window);
  if (model == nullptr) return;
  const auto generation = open_profile_generation(worker);
  // Without an open profile the handler stops here, before the entered flags change, so the typed
  // fields stay as they are.
  if (!generation) return;
  // The typed keys are taken only by a save that can be sent now.
  if (refuse_while_in_flight(*model, worker)) return;
  auto check = check_api_credentials(key, secret);
  // Taken: the window wipes each text cleared here where it lies, in the
  // field and in every string of its engine that shares it. A refused pair
  // leaves a field that passed as typed, so only the wrong one is retyped.
  const bool refused = !check.credentials;
  // An accepted pair sets both flags to false. In a refused pair a field without a fault keeps its
  // flag: a good key with a bad secret gives true for the key and false for the secret.
  model->settings().set_api_key_entered(refused && check.key.fault == ApiFieldFault::None);
  model->settings().set_api_secret_entered(refused && check.secret.fault == ApiFieldFault::None);
  if (refused) {
    model->shell().set_status_text(text_of(api_fields_refusal_text(kApiFieldsRefusedText, check)));
    // Must return here, as a refused check holds no credentials and the code below dereferences
    // them.
    return;
  }
  // The key and secret are moved out of `check`, not copied, so it must not be read for them
  // afterwards.
  send_workspace_command(*model, worker,
                         SaveCredentials{std::move(check.credentials->key), std::move(check.credentials->secret),
                                         *generation});
}

// Takes the path and the plaintext setting from the settings model at the time of the call. The
// file is not opened here; the worker gets its path.
void handle_use_credential_file(const QPointer<WindowModel>& window, WorkerCell& worker) {
  WindowModel* model = usable_window(window);
  if (model == nullptr) return;
  const auto generation = open_profile_generation(worker);
  if (!generation) return;
  send_workspace_command(
      *model, worker,
      SelectCredentialFile{std::filesystem::path(utf8_of(model->settings().credential_file_choice())), *generation,
                           model->settings().credential_file_plaintext()});
}

void handle_refresh_owned_rigs(const QPointer<WindowModel>& window, WorkerCell& worker) {
  WindowModel* model = usable_window(window);
  // Relies on the window's own availability flag and not on a profile generation, and
  // RefreshProfile carries none.
  if (model == nullptr || !model->rigs().rig_refresh_available()) return;
  send_workspace_command(*model, worker, RefreshProfile{});
}

void handle_sign_in(const QPointer<WindowModel>& window, WorkerCell& worker) {
  WindowModel* model = usable_window(window);
  // The generation is needed only as proof that a profile is open; the sign-in command does not
  // carry it.
  if (model == nullptr || !open_profile_generation(worker)) return;
  send_workspace_command(*model, worker, Account{account_command::SignIn{}});
}

void handle_observation_action(const QPointer<WindowModel>& window, Workspace& workspace, const QString& action) {
  WindowModel* model = usable_window(window);
  if (model == nullptr || !open_profile_generation(workspace.worker)) return;
  // Refused while a command runs, the switch stays as the owner set it.
  if (refuse_while_in_flight(*model, workspace.worker)) return;
  // The owner's switch is read before every word clears it.
  const bool confirmed = model->preparation().rig_consent_confirmed();
  // Each confirmation serves one action at most: the next one finds the switch off unless the
  // owner sets it again. Cancel, refresh and even an unknown word, which sends nothing, clear it
  // too.
  model->preparation().set_rig_consent_confirmed(false);
  if (action == QLatin1String("confirm-rigs")) {
    // The steps block's confirmation of the rig verification, for the
    // verification on screen: the worker refuses it if that changed since.
    send_workspace_command(
        *model, workspace.worker,
        Account{account_command::ConfirmRigVerification{confirmed, shown_verification(workspace.worker)}});
  } else if (action == QLatin1String("cancel-rigs")) {
    send_workspace_command(*model, workspace.worker, Account{account_command::CancelRigVerification{}});
  } else if (action == QLatin1String("refresh-observation")) {
    // Sends the selection as it is at this moment, in byte order of the IDs, and not a list passed
    // in by the view.
    send_workspace_command(*model, workspace.worker,
                           Account{account_command::RefreshObservation{workspace.rig_selection.list()}});
  } else if (action == QLatin1String("reconcile-observation")) {
    send_workspace_command(*model, workspace.worker, Account{account_command::ReconcileObservation{}});
  }
}

// `generation` is the text the caller passes for the rig's controller, not the open profile's
// generation. It goes along with the command as the state the owner acted on.
void handle_rig_control_action(const QPointer<WindowModel>& window, WorkerCell& worker, const QString& action,
                               const QString& rig_id, const QString& generation) {
  WindowModel* model = usable_window(window);
  if (model == nullptr) return;
  const auto kind = controller_action(action);
  const auto seen_generation = parse_decimal_identifier(utf8_of(generation));
  // An unknown word or a generation that does not parse ends the action without a command or a
  // status text. The test is for presence, so action 0 passes.
  if (!kind || !seen_generation) return;
  send_workspace_command(*model, worker,
                         Account{account_command::ControllerAction{utf8_of(rig_id), *kind, *seen_generation}});
}

// Both texts are forwarded as received, without being parsed here.
void handle_check_pending_request(const QPointer<WindowModel>& window, WorkerCell& worker, const QString& first,
                                  const QString& second) {
  WindowModel* model = usable_window(window);
  if (model == nullptr) return;
  send_workspace_command(*model, worker,
                         Account{account_command::PendingControllerOperation{utf8_of(first), utf8_of(second)}});
}

// Hours and minutes travel as the typed text, so this handler does not judge their format or
// range. Unlike most handlers here, it tells the owner when no profile is open.
void handle_prepare_extension_review(const QPointer<WindowModel>& window, WorkerCell& worker, const QString& rig,
                                     const QString& hours, const QString& minutes) {
  WindowModel* model = usable_window(window);
  if (model == nullptr) return;
  const auto generation = open_profile_generation(worker);
  if (!generation) {
    model->shell().set_status_text(QString::fromUtf8(kOpenBeforeReviewText));
    return;
  }
  send_workspace_command(*model, worker,
                         ReviewRentalExtension{utf8_of(rig), utf8_of(hours), utf8_of(minutes), *generation});
}

void handle_cancel_extension_review(const QPointer<WindowModel>& window, WorkerCell& worker, const QString& text) {
  WindowModel* model = usable_window(window);
  if (model == nullptr) return;
  const auto generation = open_profile_generation(worker);
  if (!generation) {
    // Has its own text, so the owner reads about cancelling a review and not about preparing one.
    model->shell().set_status_text(QString::fromUtf8(kOpenBeforeCancelReviewText));
    return;
  }
  send_workspace_command(*model, worker, CancelRentalExtensionReview{utf8_of(text), *generation});
}

void handle_public_connections_chosen(const QPointer<WindowModel>& window, WorkerCell& worker, int count) {
  WindowModel* model = usable_window(window);
  // Values outside 0 to 8 are ignored, which also means that the cast to eight bits below cannot
  // lose anything.
  if (model == nullptr || count < 0 || count > 8) return;
  const auto generation = open_profile_generation(worker);
  if (!generation) return;
  std::optional<std::uint8_t> connections;
  // Zero is sent as an empty optional, not as the number 0: a count of 3 sends 3, a count of 0
  // sends no value.
  if (count > 0) connections = static_cast<std::uint8_t>(count);
  send_workspace_command(*model, worker, SetPublicConnections{*generation, connections});
}

}  // namespace bw
