#pragma once
// The driver's machine-readable answer: one compact JSON line per step with
// the snapshot's status byte and texts as the window would receive them.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/interfaces/worker_snapshot.h"
#include "app/interfaces/worker_views.h"

namespace bw::e2e {

// `answered` is false when the worker sent no event for the step within
// its bound. `account` is what the account commands publish beside the
// snapshot: the session's state and the last account sentence.
std::string describe_step(std::string_view step, bool answered, const WorkerSnapshot& snapshot,
                          const SharedStatus& account, std::uint64_t ticks);

}  // namespace bw::e2e
