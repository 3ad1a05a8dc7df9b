#pragma once
// What the owner reads while a price change that went out cannot be settled
// because the profile's disk is full: the readback and the settling are
// saved in the profile, so freeing room on that disk is the way on, and the
// change is then settled by itself without being sent again.

#include <optional>
#include <string>
#include <string_view>

#include "app/interfaces/worker_snapshot.h"

namespace bw {

// The profile's folder and what is free on its disk (`space`, as the last
// summary read it); without the figures, the disk alone.
std::string settle_disk_full_sentence(std::string_view folder, const std::optional<ArchiveSpaceView>& space);

}  // namespace bw
