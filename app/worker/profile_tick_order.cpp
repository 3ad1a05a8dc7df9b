#include "app/worker/profile_tick_order.h"

#include <string>
#include <utility>

#include "app/interfaces/shared_status_cell.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/operations/archive_history/sealed_history_check.h"

namespace bw {
namespace {

bool rigs_allowed(const TickPricingState& picture, AccountTickSteps& steps) {
  if (!picture.fresh_cycle_clear) return true;
  return picture.scope_rig_ids && steps.session_valid_for_rigs(*picture.scope_rig_ids);
}

std::string account_sentence(const ProfileWorker& worker) {
  if (!worker.shared_status) return {};
  const auto shared = worker.shared_status->copy();
  return shared ? shared->status_text : std::string();
}

}  // namespace

AccountTickReport run_profile_account_tick(AccountRuntime& account, TickRecheck& recheck, ProfileWorker& worker,
                                           const AccountTickProfile& profile, AccountTickSteps* steps,
                                           bool verification_check_due, const std::atomic<bool>& shutdown,
                                           std::chrono::nanoseconds now) {
  AccountTickReport report;
  const bool verification_due = steps && verification_check_due;
  std::optional<ProfileAdmissionStamp> stamp = open_profile_tick(account, recheck, worker, profile, now);
  // The sealed history's check, done off this thread since the open (fed
  // its records from here), shows in the readiness as soon as it is done.
  if (steps && profile.handle != nullptr && settle_sealed_history_check(*profile.handle)) {
    worker.published_state_changed = true;
    if (auto built = steps->readiness_summary(); !built) keep_first_failure(report, built.error());
  }
  if (!recheck_picture(account, recheck, profile, verification_due, stamp, now, report)) return report;

  const bool other_work = steps && steps->other_work_due(now);
  if (!account_tick_gate_open(account, recheck.state, now) && !verification_due && !other_work) return report;
  report.gate_passed = true;

  // Behind the gate, else account work stops with the profile.
  if (!profile_kept_behind_gate(account, recheck, worker, profile, std::move(stamp), now, report)) return report;
  if (shutdown.load()) return report;
  ProfileHandle& handle = *profile.handle;

  // The check-in carries the market demand when one can be formed.
  if (decide_account_tick(account, now) == AccountTickDecision::CheckinDue && steps) {
    auto demand = steps->market_demand(handle);
    if (!demand) {
      keep_first_failure(report, demand.error());
      return report;
    }
    account.demand = std::move(*demand);
  }
  run_due_checkin(account, worker, shutdown, now);

  if (preparation_deadline_reached(account, recheck.state, now) && steps && !shutdown.load()) {
    const std::string said = account_sentence(worker);
    if (steps->verify_rigs(shutdown, now)) {
      worker.published_state_changed = true;
      // A status line that shows the preparation's last sentence follows
      // its step: it never goes on saying what the step has since left.
      if (const std::string now_said = account_sentence(worker);
          now_said != said && !said.empty() && worker.snapshot.status_text == said) {
        worker.snapshot.status_text = now_said;
      }
      recheck.invalidate();
      if (!recheck_picture(account, recheck, profile, false, std::nullopt, now, report)) return report;
      if (auto built = steps->readiness_summary(); !built) keep_first_failure(report, built.error());
    }
  }

  const TickPricingState picture = recheck.state.value_or(TickPricingState{});
  const bool account_work = picture.cycle_step_due || verification_due || account.preparation_deadline.has_value();
  if (steps && !shutdown.load()) {
    if (auto kept = steps->feed_and_refresh(account_work, shutdown, now); !kept) {
      keep_first_failure(report, kept.error());
    }
  }

  // The rig-scope upkeep decides whether the automatic step may run;
  // without it, a resumable cycle needs a current session.
  std::optional<bool> permission;
  const bool no_open_cycle = !picture.open_cycle_while_stopped && !picture.open_cycle_resumable;
  if (no_open_cycle && (verification_due || picture.cycle_step_due) && steps && !shutdown.load()) {
    auto kept = steps->rig_scope(picture, verification_due, shutdown);
    worker.published_state_changed = true;
    if (kept) {
      permission = *kept;
    } else {
      keep_first_failure(report, kept.error());
      permission = false;
    }
  }
  if (!permission) {
    permission = !picture.open_cycle_resumable || (steps && steps->session_current());
  }

  if (steps && !shutdown.load() && !profile.pricing_held &&
      automatic_step_allowed(picture, rigs_allowed(picture, *steps), *permission)) {
    record_automatic_step(recheck, worker, steps->automatic_step(handle, shutdown), report);
  }

  if (steps && !shutdown.load()) {
    if (auto checked = steps->extension_recheck(); !checked) keep_first_failure(report, checked.error());
  }
  return report;
}

}  // namespace bw
