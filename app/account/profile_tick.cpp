#include "app/account/profile_tick.h"

namespace bw {
namespace {

bool preparation_deadline_reached(const AccountRuntime& account, const std::optional<TickPricingState>& recheck,
                                  std::chrono::nanoseconds now) {
  if (!account.preparation_deadline) return false;
  if (recheck && (recheck->open_cycle_while_stopped || recheck->open_cycle_resumable)) return false;
  return remaining_whole_seconds(*account.preparation_deadline, now) == 0;
}

}  // namespace

bool account_tick_gate_open(const AccountRuntime& account, const std::optional<TickPricingState>& recheck,
                            std::chrono::nanoseconds now) {
  if (decide_account_tick(account, now) == AccountTickDecision::CheckinDue) return true;
  if (recheck && recheck->cycle_step_due) return true;
  return preparation_deadline_reached(account, recheck, now);
}

AccountTickReport run_profile_account_tick(AccountRuntime& account, TickRecheck& recheck, ProfileWorker& worker,
                                           const AccountTickProfile& profile, const std::atomic<bool>& shutdown,
                                           std::chrono::nanoseconds now) {
  AccountTickReport report;
  update_preparation_countdown(account, worker, now);

  // The re-check of the automation picture: the only read an idle tick
  // makes of the profile.
  if (profile.handle == nullptr) {
    recheck.invalidate();
  } else {
    const bool preparing = account.preparation_deadline.has_value();
    std::optional<TickRecheck::Key> key;
    const auto unix_now = account.clock ? account.clock->unix_seconds() : std::nullopt;
    if (profile.generation && unix_now) {
      key = TickRecheck::Key{profile.handle, *profile.generation, *unix_now, preparing, false};
    }
    if (!key || recheck.key != key || !recheck.state) {
      recheck.invalidate();
      auto state = read_tick_pricing_state(*profile.handle, TickPricingInputs{.preparing = preparing,
                                                                              .verification_check_due = false,
                                                                              .clock = account.clock,
                                                                              .latest_cycle_gate = {}});
      if (!state) {
        report.failure = state.error();
        return report;
      }
      recheck.state = std::move(*state);
      recheck.key = key;
    }
  }

  if (!account_tick_gate_open(account, recheck.state, now)) return report;
  report.gate_passed = true;

  // Behind the gate: the storage still bound, a profile open and readable,
  // else account work stops with the profile.
  const bool binding_lost = profile.storage_binding_holds && !profile.storage_binding_holds();
  if (binding_lost || profile.handle == nullptr || !profile.handle->read_profile_snapshot()) {
    end_account_session(account);
    account.preparation_deadline.reset();
    account.preparation_remaining.reset();
    report.close_profile = true;
    worker.published_state_changed = true;
    return report;
  }
  if (shutdown.load()) return report;

  run_due_checkin(account, worker, shutdown, now);
  return report;
}

}  // namespace bw
