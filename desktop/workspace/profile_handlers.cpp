/*
 * Translates callbacks raised by the window into worker commands and hands them to
 * send_workspace_command. The simpler handlers look up an action word or a currency code and send
 * nothing when the lookup comes back empty. Those that act on stored history or an older database
 * take their arguments from the worker's latest snapshot, under a borrow that ends before the
 * send, because the gate borrows the worker itself.
 */
#include "desktop/workspace/profile_handlers.h"

#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/interfaces/display_currency_choice.h"
#include "app/interfaces/worker_commands.h"
#include "app/interfaces/worker_facade.h"
#include "desktop/workspace/command_gate.h"
#include "desktop/workspace/handler_support.h"

namespace bw {
namespace {

// The folder lambda runs only inside a matching branch, so the text is read at the moment of the
// action, and closing or refreshing never touches it.
std::optional<WorkerCommand> profile_command(const WindowModel& window, const QString& action) {
  // The folder text is used as the path unchanged.
  const auto folder = [&window] {
    return std::filesystem::path(window.settings().profile_folder_text().toStdString());
  };
  if (action == QLatin1String("open")) return OpenProfile{folder()};
  if (action == QLatin1String("create")) return CreateProfile{folder()};
  if (action == QLatin1String("recover-init")) return RecoverInitialization{folder()};
  if (action == QLatin1String("recover-keys")) return RecoverCredentialSelection{folder()};
  if (action == QLatin1String("close")) return CloseProfile{};
  if (action == QLatin1String("refresh")) return RefreshProfile{};
  return std::nullopt;
}

// Section 0 is a real answer, so an unknown word yields an empty optional. The caller tests for
// presence, not value, and "refresh" is still sent.
std::optional<std::uint8_t> history_section(const QString& action) {
  if (action == QLatin1String("refresh")) return 0;
  if (action == QLatin1String("more-price")) return 1;
  if (action == QLatin1String("more-automation")) return 2;
  if (action == QLatin1String("more-activity")) return 3;
  return std::nullopt;
}

}  // namespace

void handle_profile_action(const QPointer<WindowModel>& window, WorkerCell& worker, const QString& action) {
  WindowModel* model = usable_window(window);
  if (model == nullptr) return;
  if (auto command = profile_command(*model, action)) send_workspace_command(*model, worker, std::move(*command));
}

void handle_records_action(const QPointer<WindowModel>& window, WorkerCell& worker, const QString& action) {
  WindowModel* model = usable_window(window);
  if (model == nullptr) return;
  if (auto section = history_section(action)) send_workspace_command(*model, worker, LoadHistory{*section});
}

void handle_display_currency_changed(const QPointer<WindowModel>& window, WorkerCell& worker, const QString& code) {
  WindowModel* model = usable_window(window);
  if (model == nullptr) return;
  const auto generation = open_profile_generation(worker);
  if (!generation) return;
  // The generation fetched above travels in the command beside the currency; a code the parser
  // does not accept sends nothing.
  if (auto currency = parse_display_currency_choice(utf8_of(code))) {
    send_workspace_command(*model, worker, SetDisplayCurrency{*generation, *currency});
  }
}

void handle_remove_old_price_history(const QPointer<WindowModel>& window, WorkerCell& worker) {
  WindowModel* model = usable_window(window);
  if (model == nullptr) return;
  // Exactly what the confirmation named: the kept segments but the newest,
  // as the last snapshot listed them.
  std::optional<RemoveOldPriceHistory> command;
  {
    // The inner block ends the borrow before the send below. The command is declared outside it so
    // that it survives.
    auto borrow = worker.borrow();
    const ProfileWorkerFacade* handle = borrow.worker();
    // The null test must come first, since the other two read through the handle. Both optionals
    // are dereferenced just below.
    if (handle == nullptr || !handle->snapshot().profile_generation || !handle->snapshot().archive_space) return;
    const ArchiveSpaceView& space = *handle->snapshot().archive_space;
    // A zero in either field ends the call. With a count of 3 and removable_through 12 at
    // generation 5, the command becomes {5, 12}; the count itself is not sent.
    if (space.removable_count == 0 || space.removable_through == 0) return;
    command = RemoveOldPriceHistory{*handle->snapshot().profile_generation, space.removable_through};
  }
  send_workspace_command(*model, worker, *command);
}

void handle_resolve_sealed_history(const QPointer<WindowModel>& window, WorkerCell& worker,
                                   const std::optional<QString>& folder) {
  WindowModel* model = usable_window(window);
  if (model == nullptr) return;
  // Trimming serves only this test. A blank text is dropped and not taken as none, which would set
  // the file aside where a restore was asked for.
  if (folder && folder->trimmed().isEmpty()) return;
  std::optional<ResolveSealedHistoryFile> command;
  {
    auto borrow = worker.borrow();
    const ProfileWorkerFacade* handle = borrow.worker();
    if (handle == nullptr || !handle->snapshot().profile_generation || !handle->snapshot().archive_space) return;
    const ArchiveSpaceView& space = *handle->snapshot().archive_space;
    if (space.history_faults.empty()) return;
    // One call deals with one file: with three faults listed, the other two are left for later
    // calls. The empty backup folder stands for setting aside unless it is filled in below.
    command = ResolveSealedHistoryFile{*handle->snapshot().profile_generation, space.history_faults.front().segment,
                                       std::nullopt};
  }
  if (folder) command->backup_folder = std::filesystem::path(folder->toStdString());
  send_workspace_command(*model, worker, std::move(*command));
}

void handle_accept_older_database(const QPointer<WindowModel>& window, WorkerCell& worker) {
  WindowModel* model = usable_window(window);
  if (model == nullptr) return;
  // Exactly what Settings showed: the count the owner accepts, at the
  // generation it was shown at.
  std::optional<AcceptOlderDatabase> command;
  {
    auto borrow = worker.borrow();
    const ProfileWorkerFacade* handle = borrow.worker();
    if (handle == nullptr || !handle->snapshot().profile_generation || !handle->snapshot().older_database) return;
    // Count and generation are read under one borrow, so they belong to the same snapshot.
    command = AcceptOlderDatabase{*handle->snapshot().profile_generation,
                                  handle->snapshot().older_database->missing_changes};
  }
  send_workspace_command(*model, worker, *command);
}

// The lambdas hold the window by QPointer, which becomes null when the window is destroyed, but
// the worker by plain reference. The worker cell must therefore outlive the callbacks installed
// here.
void install_profile_handlers(WindowModel& window, WorkerCell& worker) {
  const QPointer<WindowModel> weak(&window);
  window.settings().install_profile_action(
      [weak, &worker](const QString& action) { handle_profile_action(weak, worker, action); });
  window.history().install_records_action(
      [weak, &worker](const QString& action) { handle_records_action(weak, worker, action); });
  window.shell().install_display_currency_changed(
      [weak, &worker](const QString& code) { handle_display_currency_changed(weak, worker, code); });
  window.settings().install_remove_old_price_history(
      [weak, &worker] { handle_remove_old_price_history(weak, worker); });
  // The text converts to a filled optional even when it is empty, so this path cannot turn into
  // the set-aside one below.
  window.settings().install_restore_sealed_history(
      [weak, &worker](const QString& folder) { handle_resolve_sealed_history(weak, worker, folder); });
  window.settings().install_set_aside_sealed_history(
      [weak, &worker] { handle_resolve_sealed_history(weak, worker, std::nullopt); });
  window.settings().install_accept_older_database([weak, &worker] { handle_accept_older_database(weak, worker); });
}

}  // namespace bw
