#include "desktop/startup/worker_start.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "app/worker/command_dispatcher.h"
#include "app/interfaces/worker_facade.h"
#include "app/worker/worker_spawn.h"
#include "app/launch/worker_parts.h"
#include "desktop/workspace/command_gate.h"
#include "desktop/startup/storage_start.h"

namespace bw {

std::optional<std::string> start_profile_worker(WindowModel& window, Workspace& workspace, AdmittedLayout layout,
                                                StorageServices services, std::string key_directory,
                                                TrustedKeySet service_keys, WindowHandlerSettings& settings,
                                                const std::optional<AccountEndpoints>& endpoints) {
  WorkerCell& worker = workspace.worker;
  settings.copy_import_mode = copy_import_mode(layout);
  const bool create = first_profile_command(layout) == FirstProfileCommand::CreateProfile;
  const std::filesystem::path profile_folder = layout.profile_folder;
  WorkerStart start;
  start.profile_folder = layout.profile_folder;
  start.nonce_store_path = layout.nonce_store_path;
  start.service_keys = std::move(service_keys);
  if (endpoints && endpoints->clocks && endpoints->clocks->worker) start.clock = endpoints->clocks->worker;
  start.dispatch = std::make_unique<CommandDispatcher>(
      make_dispatcher_parts(std::move(key_directory), std::move(layout), std::move(services), endpoints));
  auto spawned = spawn_profile_worker(std::move(start));
  if (!spawned) return spawned.error().message();
  worker.put(std::move(spawned.value()));
  window.set_worker_started(true);
  if (create) {
    send_workspace_command(window, worker, CreateProfile{profile_folder});
  } else {
    send_workspace_command(window, worker, OpenProfile{profile_folder});
  }
  install_window_handlers(window, workspace, settings);
  return std::nullopt;
}

}  // namespace bw
