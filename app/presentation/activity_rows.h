#pragma once
// The Activity screen's current activity: open executions, pending pricing
// requests, saved controller operations, executions still being reconciled,
// the running automatic cycle and one "Rig state" row per rig. Never fails;
// absent inputs give fewer rows.

#include <vector>

#include "app/presentation/history_state.h"
#include "app/interfaces/worker_views.h"

namespace bw {

std::vector<HistoryRow> describe_rig_status(const HistoryState& state, const SharedStatus& shared,
                                            const PricingView& pricing);

}  // namespace bw
