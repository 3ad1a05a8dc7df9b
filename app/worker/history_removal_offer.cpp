#include "app/worker/history_removal_offer.h"

#include "profile/operations/archive_space/segment_removal.h"

namespace bw {

void offer_old_history_removal(ArchiveSpaceView& space, ProfileHandle& handle, bool open_outcomes) {
  space.removable_count = 0;
  space.removable_bytes = 0;
  space.removable_through = 0;
  if (open_outcomes && !space.history_faults.empty()) return;
  auto plan = plan_archive_segment_removal(handle);
  if (!plan || !plan->any()) return;
  space.removable_count = plan->count();
  space.removable_bytes = plan->bytes;
  space.removable_through = plan->through;
}

}  // namespace bw
