/*
 * Gathers what the profile worker needs into one start record, passes it to the spawn call, and
 * returns either the running worker or the failure text, together with facts about the layout. The
 * layout is read first and moved into the dispatcher parts last.
 */
#include "app/launch/worker_launch.h"

#include <memory>
#include <utility>

#include "app/launch/storage_shown.h"
#include "app/launch/worker_parts.h"
#include "app/worker/command_dispatcher.h"
#include "app/worker/handle_profile.h"
#include "app/worker/worker_spawn.h"

namespace bw {

WorkerLaunch launch_profile_worker(AdmittedLayout layout, StorageServices services, std::string key_directory,
                                   TrustedKeySet service_keys, const std::optional<AccountEndpoints>& endpoints) {
  WorkerLaunch launch;
  launch.copy_import_mode = copy_import_mode(layout);
  launch.create_profile = first_profile_command(layout) == FirstProfileCommand::CreateProfile;
  launch.profile_folder = layout.profile_folder;
  WorkerStart start;
  start.profile_folder = layout.profile_folder;
  start.nonce_store_path = layout.nonce_store_path;
  start.service_keys = std::move(service_keys);
  if (endpoints && endpoints->clocks && endpoints->clocks->worker) start.clock = endpoints->clocks->worker;
  // The layout is moved away here, so the folder, the nonce store path and both flags must be
  // taken from it before this statement.
  start.dispatch = std::make_unique<CommandDispatcher>(
      make_dispatcher_parts(std::move(key_directory), std::move(layout), std::move(services), endpoints));
  auto spawned = spawn_profile_worker(std::move(start));
  // The flags and the folder set above are returned on failure too.
  if (!spawned) {
    launch.failure = spawned.error().message();
  } else {
    launch.worker = std::move(spawned.value());
  }
  return launch;
}

}  // namespace bw
