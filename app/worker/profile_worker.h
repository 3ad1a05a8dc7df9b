#pragma once
// The profile worker's state, owned by its thread alone, and the seam
// through which the loop runs commands, reports their failures and runs the
// periodic account tick. The application passes the real dispatcher; tests
// pass their own.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/interfaces/history_records.h"
#include "app/interfaces/shared_status_cell.h"
#include "app/interfaces/worker_snapshot.h"
#include "app/presentation/worker_utils.h"
#include "app/interfaces/owner_view.h"
#include "app/worker/pricing_readiness.h"
#include "app/common/worker_clock.h"
#include "app/interfaces/worker_commands.h"
#include "core/protocol/trusted_keys.h"
#include "profile/store/storage_error.h"

namespace bw {

struct ProfileWorker {
  WorkerSnapshot snapshot;  // the held snapshot; each publication sends a copy
  PricingView pricing_view;
  // The pricing-controls readiness of the last summary; loaded once a
  // summary has read the open profile's pricing records.
  PricingReadiness pricing_readiness;
  bool pricing_loaded = false;
  HistoryState history_view;
  std::shared_ptr<SharedStatusCell> shared_status;
  std::shared_ptr<OwnerViewHolder> owner_view;
  std::string profile_folder;    // the admitted profile folder
  std::string nonce_store_path;  // from the storage admission
  TrustedKeySet service_keys;    // the maker's service verification key
  // Set by whatever changes published state during the tick; cleared when a
  // snapshot is published.
  bool published_state_changed = false;
};

class WorkerDispatch {
 public:
  virtual ~WorkerDispatch() = default;
  // Runs one command; success or the failure the loop reports.
  virtual StorageStatus handle_worker_command(ProfileWorker& worker, WorkerCommand& command,
                                              const CommandControl& control,
                                              const std::atomic<bool>& shutdown) = 0;
  // Turns a failure into the held snapshot's status and text.
  virtual void report_command_failure(ProfileWorker& worker, const StorageError& failure) = 0;
  // The periodic account tick, `now` on the worker's monotonic clock.
  virtual void run_account_tick(ProfileWorker& worker, const std::atomic<bool>& shutdown,
                                std::chrono::nanoseconds now) = 0;
};

}  // namespace bw
