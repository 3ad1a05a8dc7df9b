#pragma once
// Launching the profile worker over the admitted storage: its command parts
// wired to the real services and endpoints, and its thread started.

#include <optional>
#include <string>

#include "app/interfaces/worker_launch.h"
#include "app/launch/account_endpoints.h"
#include "app/storage/admitted_layout.h"
#include "app/storage/storage_services.h"
#include "core/protocol/trusted_keys.h"

namespace bw {

// With `endpoints` the account commands reach the marketplace (see
// make_dispatcher_parts).
WorkerLaunch launch_profile_worker(AdmittedLayout layout, StorageServices services, std::string key_directory,
                                   TrustedKeySet service_keys,
                                   const std::optional<AccountEndpoints>& endpoints = std::nullopt);

}  // namespace bw
