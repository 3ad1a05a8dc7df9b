#pragma once
// Starting the profile worker's thread: what start-up hands it and the
// window's worker it gets back.

#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "core/util/clock.h"
#include "app/interfaces/worker_facade.h"
#include "app/worker/profile_worker.h"
#include "core/protocol/trusted_keys.h"
#include "core/util/result.h"

namespace bw {

struct WorkerStart {
  std::string profile_folder;    // the admitted profile folder
  std::string nonce_store_path;  // from the admission
  std::unique_ptr<WorkerDispatch> dispatch;
  const Clock* clock = &system_clock();
  // None: the built-in key, checked here (a build whose key fails stops the
  // process with the check's message).
  std::optional<TrustedKeySet> service_keys;
};

// The running worker, or the system's thread-creation error.
Result<std::unique_ptr<ProfileWorkerFacade>, std::error_code> spawn_profile_worker(WorkerStart start);

}  // namespace bw
