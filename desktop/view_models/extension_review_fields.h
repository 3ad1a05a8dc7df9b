#pragma once
// The rental-extension Review area of the advanced rig detail, from the
// shared status: the prepared review (its text, which a cancel hands back,
// its rig and its summary line) and the state sentence. A review that went
// away also clears the page's "prepared" flag; nothing here sets it.

#include "app/interfaces/worker_views.h"
#include "desktop/window_model.h"

namespace bw {

void apply_extension_review(RigsModel& rigs, const SharedStatus& shared);

}  // namespace bw
