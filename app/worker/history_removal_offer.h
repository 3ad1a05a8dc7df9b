#pragma once
// The Settings offer to remove old sealed price history: exactly the
// segments the removal itself would take now (oldest first, never the
// newest, never one an open outcome still needs), so the owner is never
// offered a removal that then refuses. The folder's files are no guide: a
// file put back, left by a removal or copied in is no segment the profile
// may remove.

#include "app/interfaces/worker_snapshot.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

// Fills `space`'s removable figures from the removal's own plan; leaves
// them at none when nothing may go or the plan cannot be made. With open
// outcomes waiting (`open_outcomes`) the plan reads the sealed files to
// find the one still needed; while a sealed history file is missing or
// damaged that read would refuse, and so would the removal, so nothing is
// offered until the file is resolved.
void offer_old_history_removal(ArchiveSpaceView& space, ProfileHandle& handle, bool open_outcomes);

}  // namespace bw
