#pragma once
// The preparation as the shared status shows it: its number, state, the
// confirmation text the owner must send back, its counters and what blocks
// it. The worker calls this whenever the preparation changes.

#include <optional>
#include <string>

#include "app/interfaces/worker_views.h"
#include "app/worker_state/preparation_state.h"

namespace bw {

PreparationStatus preparation_status_of(const PreparationView& view, const std::optional<std::string>& confirmation_text);

}  // namespace bw
