#pragma once
// Starting the profile worker on the admitted road: the production
// dispatcher, the handle into the window's cell, the window told a worker
// exists, and the first command sent through the command gate.

#include <optional>
#include <string>

#include "app/storage/admitted_layout.h"
#include "app/storage/storage_services.h"
#include "core/protocol/trusted_keys.h"
#include "app/launch/account_endpoints.h"
#include "desktop/window_model.h"
#include "desktop/workspace/window_handlers.h"
#include "desktop/workspace/workspace_cells.h"

namespace bw {

// Nothing, or the system's error when the thread could not be started (the
// worker cell then stays empty). Installs the window's handlers once the
// first command is on its way; `settings` must outlive the window.
// With `endpoints` the account commands reach the marketplace (see
// make_dispatcher_parts).
std::optional<std::string> start_profile_worker(WindowModel& window, Workspace& workspace, AdmittedLayout layout,
                                                StorageServices services, std::string key_directory,
                                                TrustedKeySet service_keys, WindowHandlerSettings& settings,
                                                const std::optional<AccountEndpoints>& endpoints = std::nullopt);

}  // namespace bw
