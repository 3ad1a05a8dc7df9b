/*
 * Moves a launched worker into the workspace's cell, sends it the first command for the profile
 * folder, then installs the window's handlers.
 */
#include "desktop/startup/worker_start.h"

#include <utility>

#include "app/interfaces/worker_facade.h"
#include "desktop/workspace/command_gate.h"

namespace bw {

std::optional<std::string> start_profile_worker(WindowModel& window, Workspace& workspace, WorkerLaunch launch,
                                                WindowHandlerSettings& settings) {
  WorkerCell& worker = workspace.worker;
  // Written before the early return, so the settings carry the mode even when no worker was
  // launched.
  settings.copy_import_mode = launch.copy_import_mode;
  if (!launch.worker) return std::move(launch.failure);
  // The command gate is given the cell, not the handle, so the cell must be filled before the
  // first send.
  worker.put(std::move(launch.worker));
  window.settings().set_worker_started(true);
  if (launch.create_profile) {
    send_workspace_command(window, worker, CreateProfile{launch.profile_folder});
  } else {
    send_workspace_command(window, worker, OpenProfile{launch.profile_folder});
  }
  install_window_handlers(window, workspace, settings);
  return std::nullopt;
}

}  // namespace bw
