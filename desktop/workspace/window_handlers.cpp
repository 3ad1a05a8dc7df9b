/*
 * Connects the window's callbacks to the handler functions, and itself carries out two of them:
 * opening the download page and retrying a refused storage folder. Each installed closure holds a
 * weak pointer to the window, and the two handlers defined here turn it into a model when they
 * run, doing nothing if that gives null. The other handlers get the worker cell or the whole
 * workspace by reference, so a press acts on the state of that moment. Results of the two local
 * handlers come back as text on the About screen or the status line.
 */
#include "desktop/workspace/window_handlers.h"

#include "desktop/texts/qt_text.h"
#include "desktop/workspace/account_handlers.h"
#include "desktop/workspace/handler_support.h"
#include "desktop/workspace/market_currency.h"
#include "desktop/workspace/migration_handler.h"
#include "desktop/workspace/pricing_handlers.h"
#include "desktop/workspace/profile_handlers.h"
#include "desktop/workspace/rig_selection_handler.h"
#include "app/interfaces/window_texts.h"

namespace bw {

void handle_open_download_page(const QPointer<WindowModel>& window, const WindowHandlerSettings& settings) {
  WindowModel* model = usable_window(window);
  if (model == nullptr) return;
  const std::string& address = settings.download_page_address;
  // An opener in the settings replaces the platform's browser entirely; there is no fallback to
  // the browser when it returns false.
  const bool opened = settings.open_page ? settings.open_page(address) : open_product_page_in_browser(address);
  if (opened) {
    model->about().set_update_status_text(QStringLiteral(
        "Opened the official Velmorant Brackenway download page. Download and replacement remain manual."));
  } else {
    // The address is spelled out so that the owner can still reach the page by hand.
    model->about().set_update_status_text(
        QStringLiteral("The official Velmorant Brackenway download page could not be opened. Visit ") +
        text_of(address) + QStringLiteral(" in your browser."));
  }
}

void handle_recover_storage(const QPointer<WindowModel>& window, const std::string& application_folder,
                            const StorageRecovery& recover) {
  WindowModel* model = usable_window(window);
  // Both checks come before the call: without a window a refusal could not be shown, and calling
  // an empty std::function would throw.
  if (model == nullptr || !recover) return;
  if (const auto refused = recover(application_folder))
    model->shell().set_status_text(text_of(*refused));
}

void install_storage_recovery_handler(WindowModel& window, std::string application_folder, StorageRecovery recover) {
  // The folder and the function are moved into the closure, so the caller need keep neither alive.
  window.settings().install_recover_storage(
      [weak = QPointer<WindowModel>(&window), folder = std::move(application_folder), recover = std::move(recover)] {
        handle_recover_storage(weak, folder, recover);
      });
}

void install_window_handlers(WindowModel& window, Workspace& workspace, const WindowHandlerSettings& settings) {
  const QPointer<WindowModel> weak(&window);
  // The closures capture the cell itself through this reference, not the worker inside it, so one
  // that runs after take() finds the cell empty rather than a stale worker.
  WorkerCell& worker = workspace.worker;
  install_profile_handlers(window, worker);
  window.settings().install_save_api_credentials([weak, &worker](const QString& key, const QString& secret) {
    handle_save_api_credentials(weak, worker, key, secret);
  });
  window.settings().install_use_credential_file([weak, &worker] { handle_use_credential_file(weak, worker); });
  window.rigs().install_refresh_owned_rigs([weak, &worker] { handle_refresh_owned_rigs(weak, worker); });
  window.settings().install_sign_in([weak, &worker] { handle_sign_in(weak, worker); });
  // The same handler as the settings page's sign-in, so both entries behave alike.
  window.shell().install_session_sign_in([weak, &worker] { handle_sign_in(weak, worker); });
  window.rigs().install_observation_action(
      [weak, &workspace](const QString& action) { handle_observation_action(weak, workspace, action); });
  window.rigs().install_rig_selection_action(
      [weak, &workspace](const QString& action, const QString& rig, bool selected) {
        handle_rig_selection_action(weak, workspace, action, rig, selected);
      });
  window.about().install_rig_control_action(
      [weak, &worker](const QString& action, const QString& rig_id, const QString& generation) {
        handle_rig_control_action(weak, worker, action, rig_id, generation);
      });
  window.history().install_check_pending_request([weak, &worker](const QString& first, const QString& second) {
    handle_check_pending_request(weak, worker, first, second);
  });
  window.rigs().install_prepare_extension_review(
      [weak, &worker](const QString& rig, const QString& hours, const QString& minutes) {
        handle_prepare_extension_review(weak, worker, rig, hours, minutes);
      });
  window.rigs().install_cancel_extension_review(
      [weak, &worker](const QString& text) { handle_cancel_extension_review(weak, worker, text); });
  window.market().install_public_connections_chosen(
      [weak, &worker](int count) { handle_public_connections_chosen(weak, worker, count); });
  window.pricing().install_pricing_controls_action(
      [weak, &workspace](const QString& action) { handle_pricing_controls_action(weak, workspace, action); });
  // Pricing page: the guided turn-on.
  window.pricing().install_automatic_pricing_action(
      [weak, &workspace](const QString& action) { handle_automatic_pricing_action(weak, workspace, action); });
  // The import mode is copied here, so a later change to the settings does not reach this closure.
  window.settings().install_migration_action([weak, &worker, copy = settings.copy_import_mode](const QString& action) {
    handle_migration_action(weak, worker, copy, action);
  });
  window.market().install_market_display_currency_changed(
      [weak, &workspace](const QString& code) { handle_market_display_currency_changed(weak, workspace, code); });
  // Unlike the import mode, the address and the opener are read through the reference at each
  // press.
  window.about().install_open_download_page([weak, &settings] { handle_open_download_page(weak, settings); });
}

}  // namespace bw
