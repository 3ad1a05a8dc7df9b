#pragma once
// The window's copy of the shared status. Without a saved rental-extension
// review the copy's Review-ready flag stands only while the listing snapshot
// it rests on is still valid by both clocks; the shared value is untouched.

#include "app/interfaces/shared_status_cell.h"
#include "core/util/clock.h"

namespace bw {

SharedStatus copy_shared_status(const SharedStatusCell& cell, const Clock& clock);

}  // namespace bw
