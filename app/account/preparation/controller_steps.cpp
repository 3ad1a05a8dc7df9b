// The step that takes or renews the controller leases of a verified scope and
// refreshes its listing snapshot until the scope is ready.

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "app/account/preparation/preparation_flow.h"
#include "app/account/preparation/preparation_flow_support.h"
#include "app/common/clock_readings.h"
#include "core/util/saturating.h"

namespace bw {

using preparation_steps::join_ids;
using preparation_steps::kReadyRecheckSeconds;
using preparation_steps::kStepSeconds;
using preparation_steps::notice;
using preparation_steps::S;
using preparation_steps::set_text;
using preparation_steps::Tag;

bool PreparationFlow::advance_controllers(const PreparationEnvironment& env, const std::vector<std::string>& rigs) {
  using namespace scope_control;
  const ScopeControl control = env.account.classify(rigs);
  if (const auto* renew = std::get_if<Renew>(&control)) {
    stage(env, S::RenewControl, renew->rig_id);
    deadline_after(env, kStepSeconds);
    env.steps->control(ControllerActionKind::Renew, renew->rig_id, renew->generation);
    if (env.account.leases_current(rigs)) {
      state_.deadline = env.clock->monotonic();
      return false;
    }
    // The step waits before the next lease or the listing read: the line
    // says what took the turn, not the sentence of a wait that has run out.
    const bool renewed = env.account.leases_current({renew->rig_id});
    std::optional<std::string> next;
    if (renewed) {
      const ScopeControl after = env.account.classify(rigs);
      if (const auto* again = std::get_if<Renew>(&after)) next = again->rig_id;
    }
    const std::string why = env.shared->copy().value_or(SharedStatus{}).rig_control_message;
    set_text(env, renew_wait_text(renew->rig_id, renewed, why, next));
    say_wait();
    return false;
  }
  if (const auto* acquire = std::get_if<Acquire>(&control)) {
    stage(env, S::AcquireControl, acquire->rig_id);
    deadline_after(env, kStepSeconds);
    env.steps->control(ControllerActionKind::Acquire, acquire->rig_id, acquire->generation);
    if (env.account.holds_lease(acquire->rig_id)) {
      state_.deadline = env.clock->monotonic();
    } else {
      // The step's wait would otherwise show only a countdown: say what it
      // waits for. After a restart the service still holds the rig under the
      // lease the closed program took, until that lease runs out.
      const std::string why = env.shared->copy().value_or(SharedStatus{}).rig_control_message;
      const std::optional<std::uint64_t> now =
          env.clock != nullptr ? now_unix_seconds(*env.clock) : std::optional<std::uint64_t>{};
      const PriorLeaseRecord prior = env.steps->prior_lease(acquire->rig_id);
      const std::optional<std::uint64_t> last_start = prior.known_start();
      set_text(env, acquire_wait_text(acquire->rig_id, why, prior, now));
      say_wait();
      // The closed program's lease runs out by its latest end: the next try
      // comes then, as the wait for a prior lease of this session does, not
      // up to a whole step after it. The service dates the lease from its
      // own reading of the request, a few seconds after it was signed.
      if (last_start && now) {
        const std::uint64_t end =
            saturating_add(*last_start, kServiceLeaseLongestSeconds + kLeaseEndAllowanceSeconds);
        if (end > *now && end - *now < kStepSeconds) deadline_after(env, end - *now);
      }
    }
    return false;
  }
  if (const auto* wait = std::get_if<WaitForPriorLease>(&control)) {
    state_.retry_blocked = false;
    deadline_after(env, std::max<std::uint64_t>(wait->seconds, 1));
    say_wait();
    stage(env, S::Waiting);
    set_text(env, "Waiting " + std::to_string(wait->seconds) +
                      " seconds for this session's prior controller lease to expire before reacquiring it. No "
                      "controller or price request was sent.");
    return false;
  }
  if (const auto* held = std::get_if<HeldElsewhere>(&control)) {
    state_.retry_blocked = true;
    stage(env, S::Blocked, std::nullopt, notice(Tag::HeldElsewhere, held->rig_ids));
    set_text(env, "Another or non-transferable controller holds: " + join_ids(held->rig_ids) +
                      ". No control was changed.");
    return false;
  }
  if (const auto* unconfirmed = std::get_if<NeedsConfirmation>(&control)) {
    require_fresh_confirmation_or_block(env, rigs,
                                        "Fresh confirmation is required for: " + join_ids(unconfirmed->rig_ids) +
                                            ". Verify and confirm the complete exact scope; no control was changed.");
    return false;
  }
  // Every lease is current: the scope is ready once the session's listing
  // snapshot covers exactly these rigs.
  if (env.account.session_fresh(rigs)) {
    deadline_after(env, kReadyRecheckSeconds);
    return true;
  }
  stage(env, S::RefreshListings);
  deadline_after(env, kStepSeconds);
  const PreparationScan scan = env.steps->scan(rigs);
  switch (scan.result) {
    case 0:
      return env.account.session_fresh(rigs);
    case 1:
      state_.deadline = env.clock->monotonic();
      return false;
    case 2:
    case 3:
      if (scan.result == 2) state_.retry_blocked = false;
      deadline_after(env, std::max<std::uint64_t>(scan.seconds, 1));
      say_wait();
      stage(env, S::Waiting);
      return false;
    default:
      state_.retry_blocked = true;
      state_.snapshot_scan_failed = true;
      stage(env, S::Stopped, std::nullopt, notice(Tag::NeedsAttention));
      return false;
  }
}

}  // namespace bw
