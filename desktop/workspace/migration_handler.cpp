/*
 * Turns the migration page's cancel, migrate and recover actions into worker requests. Cancel asks
 * the running command to stop; the other two need an idle worker, use up the owner's approval and
 * send one command. In copy import mode both become the same ImportProfileCopy, and the folder
 * fields are not read.
 */
#include "desktop/workspace/migration_handler.h"

#include <filesystem>

#include "app/interfaces/worker_commands.h"
#include "app/interfaces/worker_facade.h"
#include "desktop/workspace/command_gate.h"
#include "desktop/workspace/handler_support.h"

namespace bw {
namespace {

std::filesystem::path path_of(const QString& text) { return std::filesystem::path(utf8_of(text)); }

// Reading the approval also clears it, so each one covers a single command and the next needs a
// fresh tick from the owner.
bool take_approval(WindowModel& window) {
  const bool approved = window.settings().import_copy_approved();
  window.settings().set_import_copy_approved(false);
  return approved;
}

}  // namespace

void handle_migration_action(const QPointer<WindowModel>& window, WorkerCell& worker, bool copy_import_mode,
                             const QString& action) {
  WindowModel* model = usable_window(window);
  if (model == nullptr) return;
  // Cancel comes before the in-flight refusal because a running command is exactly what it has to
  // reach.
  if (action == QLatin1String("cancel")) {
    bool requested = false;
    {
      auto borrow = worker.borrow();
      if (ProfileWorkerFacade* handle = borrow.worker()) requested = handle->request_stop();
    }
    if (requested) model->shell().set_status_text(QString::fromUtf8(kStopRequestedText));
    return;
  }
  const bool migrate = action == QLatin1String("migrate");
  // An unknown action leaves here, before the approval is touched.
  if (!migrate && action != QLatin1String("recover")) return;
  // The owner's approval is taken only by a command that can be sent now.
  if (refuse_while_in_flight(*model, worker)) return;
  if (copy_import_mode) {
    send_workspace_command(*model, worker, ImportProfileCopy{take_approval(*model)});
    return;
  }
  // Named members: the three folders are all paths, so an order mistake
  // would still compile.
  const bool approved = take_approval(*model);
  if (migrate) {
    MigrateProfile command;
    command.profile_folder = path_of(model->settings().profile_folder_text());
    command.backup_parent = path_of(model->settings().backup_parent_folder_text());
    command.nonce_store_path = path_of(model->settings().request_counter_file_text());
    command.approved = approved;
    send_workspace_command(*model, worker, std::move(command));
  } else {
    RecoverMigration command;
    command.profile_folder = path_of(model->settings().profile_folder_text());
    command.backup_parent = path_of(model->settings().backup_parent_folder_text());
    command.nonce_store_path = path_of(model->settings().request_counter_file_text());
    command.approved = approved;
    // Only a recovery names this folder; the other four fields are filled as for a migration.
    command.recovery_folder = path_of(model->settings().recovery_folder());
    send_workspace_command(*model, worker, std::move(command));
  }
}

}  // namespace bw
