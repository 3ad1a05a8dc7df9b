#pragma once
// The account tick's automatic pricing step: one step of the cycle on the
// open profile, stopped by the worker's shutdown flag. The environment is
// built when the step runs, so it sees the account session as it is now;
// the back-off is kept for the open profile, so an open cycle whose resume
// keeps failing is retried after the reply's Retry-After, else after 10 s
// doubling up to 300 s, never on every tick.

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "app/pricing/automatic/automatic_cycle.h"
#include "app/pricing/recovery_backoff.h"

namespace bw {

using TickAutomaticStep =
    std::function<PricingStepResult<std::optional<std::string>>(ProfileHandle&, const std::atomic<bool>& shutdown)>;

// `backoff` must outlive the callable.
TickAutomaticStep make_tick_automatic_step(std::function<AutomaticCycleEnvironment()> environment,
                                           RecoveryBackoff& backoff);

}  // namespace bw
