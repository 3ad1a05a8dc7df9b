#pragma once
// The profile worker's state, owned by its thread alone: the held snapshot
// and the views and readiness it is built from.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/presentation/history_state.h"
#include "app/interfaces/shared_status_cell.h"
#include "app/interfaces/worker_snapshot.h"
#include "app/interfaces/owner_view.h"
#include "app/worker_state/pricing_readiness.h"
#include "core/protocol/trusted_keys.h"

namespace bw {

struct ProfileWorker {
  WorkerSnapshot snapshot;  // the held snapshot; each publication sends a copy
  PricingView pricing_view;
  // The pricing-controls readiness of the last summary; loaded once a
  // summary has read the open profile's pricing records.
  PricingReadiness pricing_readiness;
  bool pricing_loaded = false;
  // An Apply an earlier run left unfinished, as the last summary found it:
  // its sentence, until its reconciliation closes it.
  std::optional<std::string> interrupted_apply;
  // The sentence of that reconciliation once it ran by itself, kept on the
  // pricing page until the owner's next pricing command.
  std::optional<std::string> apply_reconciled;
  // The write of the open automatic cycle that an earlier run (or a failed
  // step) left unfinished, as the last summary found it; the cycle's resume
  // reconciles it.
  std::optional<std::string> interrupted_automatic_write;
  // The last try to settle a change that went out met a full disk: the
  // summary names the disk while pricing is held by it.
  bool settle_held_by_full_disk = false;
  HistoryState history_view;
  std::shared_ptr<SharedStatusCell> shared_status;
  std::shared_ptr<OwnerViewHolder> owner_view;
  std::string profile_folder;    // the admitted profile folder
  std::string nonce_store_path;  // from the storage admission
  TrustedKeySet service_keys;    // the maker's service verification key
  // Set by whatever changes published state during the tick; cleared when a
  // snapshot is published.
  bool published_state_changed = false;
  // Publishes the held snapshot at once, in the middle of a tick: what a
  // long step says while it runs (an automatic write waiting to read its
  // listing back). Empty: the snapshot waits for the end of the tick.
  std::function<void()> publish_now;
};

}  // namespace bw
