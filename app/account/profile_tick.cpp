#include "app/account/profile_tick.h"

#include <utility>

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/profile_state.h"

namespace bw {
namespace {

// Whether `later` differs from `read` in its wall second alone.
bool same_but_second(const TickRecheck::Key& read, const TickRecheck::Key& later) {
  TickRecheck::Key moved = later;
  moved.unix_second = read.unix_second;
  return moved == read && later.unix_second >= read.unix_second;
}

// A picture read at an earlier second that still holds: nothing its read
// admitted has changed (the stamp before the read is the stamp now), it is
// recent, and no due second has come.
bool picture_still_holds(const TickRecheck& recheck, const TickRecheck::Key& key, ProfileHandle& handle,
                         const std::optional<ProfileAdmissionStamp>& stamp, std::chrono::nanoseconds now) {
  if (!recheck.state || !recheck.read_key || !recheck.read_stamp || !stamp || !handle.usable()) return false;
  if (!same_but_second(*recheck.read_key, key) || key.unix_second >= recheck.changes_at) return false;
  if (now < recheck.read_at || now - recheck.read_at >= kTickFullAdmissionInterval) return false;
  return *recheck.read_stamp == *stamp;
}

// Behind the gate the profile must still be admitted. While the stamp of
// what its admission reads is the one taken before the last full admission
// of this handle, and that admission is recent, nothing it read has changed
// and it is not run again; otherwise the profile is read in full (its
// admission on both sides) and, on success, the stamp kept.
bool profile_still_admitted(TickAdmission& admission, const AccountTickProfile& profile,
                            std::optional<ProfileAdmissionStamp> stamp, std::chrono::nanoseconds now) {
  ProfileHandle& handle = *profile.handle;
  if (!handle.usable()) {
    admission.forget();
    return false;
  }
  const bool recent = now >= admission.admitted_at && now - admission.admitted_at < kTickFullAdmissionInterval;
  if (stamp && admission.handle == &handle && admission.stamp == stamp && recent) return true;
  admission.forget();
  ++admission.full_admissions;
  if (!handle.read_profile_snapshot()) return false;
  if (stamp) {
    admission.handle = &handle;
    admission.stamp = std::move(stamp);
    admission.admitted_at = now;
  }
  return true;
}

// Whether this tick's picture is read through a full replay; the first
// tick of a profile only starts the timer (its open replayed in full).
bool full_replay_due(TickRecheck& recheck, const AccountTickProfile& profile, std::chrono::nanoseconds now) {
  if (profile.handle == nullptr || !profile.handle->usable()) {
    recheck.full_replay_at.reset();
    return false;
  }
  if (!recheck.full_replay_at || now < *recheck.full_replay_at) {
    recheck.full_replay_at = now;
    return false;
  }
  if (now - *recheck.full_replay_at < kTickFullReplayInterval) return false;
  recheck.full_replay_at = now;
  return true;
}

}  // namespace

void keep_first_failure(AccountTickReport& report, const StorageError& error) {
  if (!report.failure) report.failure = error;
}

bool preparation_deadline_reached(const AccountRuntime& account, const std::optional<TickPricingState>& recheck,
                                  std::chrono::nanoseconds now) {
  if (!account.preparation_deadline) return false;
  if (recheck && (recheck->open_cycle_while_stopped || recheck->open_cycle_resumable)) return false;
  return remaining_whole_seconds(*account.preparation_deadline, now) == 0;
}

std::optional<ProfileAdmissionStamp> open_profile_tick(AccountRuntime& account, TickRecheck& recheck,
                                                       ProfileWorker& worker, const AccountTickProfile& profile,
                                                       std::chrono::nanoseconds now) {
  update_preparation_countdown(account, worker, now);
  // Taken once, before anything of this tick reads the profile.
  std::optional<ProfileAdmissionStamp> stamp;
  if (profile.handle != nullptr && profile.checks) stamp = profile.checks->admission_stamp();
  if (full_replay_due(recheck, profile, now)) {
    profile.handle->forget_kept_replays();
    recheck.invalidate();
  }
  return stamp;
}

bool recheck_picture(AccountRuntime& account, TickRecheck& recheck, const AccountTickProfile& profile,
                     bool verification_due, const std::optional<ProfileAdmissionStamp>& stamp,
                     std::chrono::nanoseconds now, AccountTickReport& report) {
  if (profile.handle == nullptr) {
    recheck.invalidate();
    return true;
  }
  const bool preparing = account.preparation_deadline.has_value();
  std::optional<TickRecheck::Key> key;
  const auto unix_now = account.clock ? account.clock->unix_seconds() : std::nullopt;
  if (profile.generation && unix_now) {
    key = TickRecheck::Key{profile.handle, *profile.generation, *unix_now, preparing, verification_due};
  }
  if (key && recheck.key == key && recheck.state) return true;
  if (key && picture_still_holds(recheck, *key, *profile.handle, stamp, now)) {
    recheck.key = key;
    return true;
  }
  recheck.invalidate();
  std::uint64_t changes_at = 0;
  auto state = read_tick_pricing_state(*profile.handle,
                                       TickPricingInputs{.preparing = preparing,
                                                         .verification_check_due = verification_due,
                                                         .clock = account.clock},
                                       &changes_at);
  if (!state) {
    keep_first_failure(report, state.error());
    return false;
  }
  recheck.state = std::move(*state);
  recheck.key = key;
  if (key && stamp) {
    recheck.read_key = key;
    recheck.read_stamp = stamp;
    recheck.read_at = now;
    recheck.changes_at = changes_at;
  }
  return true;
}

bool profile_kept_behind_gate(AccountRuntime& account, TickRecheck& recheck, ProfileWorker& worker,
                              const AccountTickProfile& profile, std::optional<ProfileAdmissionStamp> stamp,
                              std::chrono::nanoseconds now, AccountTickReport& report) {
  const bool binding_lost = profile.checks && !profile.checks->storage_binding_holds();
  if (!binding_lost && profile.handle != nullptr &&
      profile_still_admitted(recheck.admission, profile, std::move(stamp), now)) {
    return true;
  }
  recheck.admission.forget();
  end_account_session(account);
  account.preparation_deadline.reset();
  account.preparation_remaining.reset();
  report.close_profile = true;
  worker.published_state_changed = true;
  return false;
}

void record_automatic_step(TickRecheck& recheck, ProfileWorker& worker,
                           PricingStepResult<std::optional<std::string>> stepped, AccountTickReport& report) {
  // The step writes to the profile: the picture is read again next tick.
  recheck.invalidate();
  report.automatic_step_ran = true;
  worker.published_state_changed = true;
  if (stepped) {
    if (*stepped) report.status_text = std::move(**stepped);
    return;
  }
  if (stepped.error().error) {
    keep_first_failure(report, *stepped.error().error);
  } else {
    report.status_text = std::move(stepped.error().message);
  }
}

bool account_tick_gate_open(const AccountRuntime& account, const std::optional<TickPricingState>& recheck,
                            std::chrono::nanoseconds now) {
  if (decide_account_tick(account, now) == AccountTickDecision::CheckinDue) return true;
  if (recheck && recheck->cycle_step_due) return true;
  return preparation_deadline_reached(account, recheck, now);
}

bool automatic_step_allowed(const TickPricingState& picture, bool rigs_ok, bool permission) {
  if (!picture.cycle_step_due) return false;
  const bool stopped_cycle = picture.open_cycle_while_stopped && !picture.open_cycle_resumable;
  if (rigs_ok) return permission || stopped_cycle;
  return stopped_cycle;
}

}  // namespace bw
