/*
 * Adapts the automatic cycle to a callable that builds a new environment per call and points it at
 * the caller's shutdown flag and back-off.
 */
#include "app/pricing/automatic/tick_automatic_step.h"

#include <utility>

namespace bw {

TickAutomaticStep make_tick_automatic_step(std::function<AutomaticCycleEnvironment()> environment,
                                           RecoveryBackoff& backoff) {
  return [environment = std::move(environment), &backoff](
             ProfileHandle& handle, const std::atomic<bool>& shutdown) -> PricingStepResult<std::optional<std::string>> {
    // Calling an empty std::function would throw, so it becomes an InvalidRequest failure.
    if (!environment) return Err{PricingStepFailure::of(StorageError{StorageErrorKind::InvalidRequest})};
    AutomaticCycleEnvironment env = environment();
    env.stop_requested = &shutdown;
    env.resume_backoff = &backoff;
    return run_automatic_cycle(handle, env);
  };
}

}  // namespace bw
