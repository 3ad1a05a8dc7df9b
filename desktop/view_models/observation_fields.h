#pragma once
// The observation block of the rig detail, from the shared status: the
// observation message, the line that says how old the verified snapshot
// is, and whether a refresh may start now.

#include <cstdint>

#include "app/interfaces/worker_views.h"
#include "desktop/window_model.h"

namespace bw {

// `now` in Unix seconds; an age never goes below 0. The observation counts
// as verified only while it is fresh and `now` is before its valid-until.
void apply_observation_fields(RigsModel& rigs, const SharedStatus& shared, std::uint64_t now);

}  // namespace bw
