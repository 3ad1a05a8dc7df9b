#pragma once
// The owner-account lines of the Overview screen, from the known-rig list of
// the latest snapshot: the owner status (amber while the inventory is
// stale), whether a refresh may start, and the account line, which shows
// only once an owner read has identified the account.

#include "app/interfaces/worker_views.h"
#include "desktop/window_model.h"

namespace bw {

void apply_owner_fields(RigsModel& rigs, const KnownRigList& known);

}  // namespace bw
