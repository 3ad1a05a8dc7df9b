/*
 * Takes a copy of the cell, or a no-profile view when the cell yields none, and tests its
 * freshness again at reading time. The test can only lower the flag, never raise it.
 */
#include "app/worker/shared_status_read.h"

#include <chrono>

#include "app/interfaces/no_profile_views.h"

namespace bw {
namespace {

// `observation_fresh` is the Review-ready flag: a Review may be prepared on
// the published listing snapshot.
bool review_still_ready(const SharedStatus& status, const Clock& clock) {
  if (!status.observation_deadline) return false;
  const auto deadline = std::chrono::seconds(status.observation_deadline->seconds) +
                        std::chrono::nanoseconds(status.observation_deadline->nanoseconds);
  // Reaching the deadline already counts as expired.
  if (clock.monotonic() >= deadline) return false;
  const auto now = clock.unix_seconds();
  // A wall clock that cannot be read, or that stands before the observation, counts as not ready.
  if (!now || !status.observed_from || *now < *status.observed_from) return false;
  return status.valid_until && *status.valid_until > *now;
}

}  // namespace

SharedStatus copy_shared_status(const SharedStatusCell& cell, const Clock& clock) {
  SharedStatus copy = cell.copy().value_or(build_no_profile_account_view());
  if (!copy.extension_review && copy.observation_fresh && !review_still_ready(copy, clock)) {
    copy.observation_fresh = false;
  }
  return copy;
}

}  // namespace bw
