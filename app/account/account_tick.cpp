/*
 * Drives an account's periodic work: a countdown refresh, then at most one session check-in. The
 * due test and the schedule's updates use the same tick instant in whole monotonic seconds. The
 * check-in's result goes through the schedule, whose step selects how the shared status changes:
 * verified, not verified, paused or ended. Status writes go through the shared cell, while the
 * worker's flag signals that published state has changed.
 */
#include "app/account/account_tick.h"

#include <utility>

namespace bw {

std::uint64_t monotonic_whole_seconds(std::chrono::nanoseconds now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // The clamp comes before the cast because a negative count would wrap to a huge unsigned value:
  // -2 s gives 0, and 1.9 s gives 1.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t remaining_whole_seconds(std::chrono::nanoseconds deadline, std::chrono::nanoseconds now) {
  if (deadline <= now) return 0;
  const auto left = deadline - now;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
  // The cast truncates, so a lost fraction adds one second: 1.2 s left gives 2, and exactly 2 s
  // stays 2. The countdown thus shows 0 only at or after the deadline.
  const auto rounded = whole < left ? whole.count() + 1 : whole.count();
  return static_cast<std::uint64_t>(rounded);
}

AccountTickDecision decide_account_tick(const AccountRuntime& account, std::chrono::nanoseconds now) {
  // The client test also guards run_due_checkin, which dereferences the client once this returns
  // CheckinDue.
  if (account.session.client && account.schedule.due(monotonic_whole_seconds(now))) {
    return AccountTickDecision::CheckinDue;
  }
  return AccountTickDecision::NothingDue;
}

namespace {

// Writes under the lock; a poisoned lock changes nothing.
template <typename Change>
bool update_status(AccountRuntime& account, Change&& change) {
  return account.shared_status && account.shared_status->update(std::forward<Change>(change));
}

bool read_ready(const AccountRuntime& account) {
  // A missing cell or a failed copy counts as not ready.
  if (!account.shared_status) return false;
  const auto copy = account.shared_status->copy();
  return copy && copy->account_verified;
}

void apply_step(AccountRuntime& account, const CheckinStep& step, const VerifiedCheckinReply* reply) {
  const std::optional<std::uint64_t> unix_now = account.clock ? account.clock->unix_seconds() : std::nullopt;
  switch (step.reaction) {
    case CheckinReaction::Verified:
      update_status(account, [&](SharedStatus& status) {
        status.account_verified = true;
        if (unix_now) status.account_last_verified = *unix_now;
        // A reply without a ready-until time clears the old one, so an earlier limit does not
        // outlive a newer verification.
        status.account_ready_until = reply ? reply->ready_until : std::nullopt;
      });
      break;
    case CheckinReaction::TransferNeedsAttention:
    case CheckinReaction::Delayed:
      // The last verified time stays; pricing is not authorized meanwhile.
      update_status(account, [](SharedStatus& status) { status.account_verified = false; });
      break;
    case CheckinReaction::SessionEnded:
      end_account_session(account);
      break;
    case CheckinReaction::AuthorityPaused:
      pause_session_authority(account);
      break;
    case CheckinReaction::Nothing:
      break;
  }
  // A step without text keeps the current label. The text is a second update, so a reader may see
  // the reaction's change before it.
  if (step.status_text) {
    update_status(account, [&](SharedStatus& status) { status.status_text = std::string(*step.status_text); });
  }
}

}  // namespace

void end_account_session(AccountRuntime& account) {
  // The local state goes first, so the session ends even when the status update cannot be made.
  account.demand.reset();
  account.session.client.reset();
  account.session.identity.session_id.reset();
  account.session.identity.startup_nonce.reset();
  account.session.prepared_review.reset();
  // The last verified time and the label stay for the owner to read.
  update_status(account, [](SharedStatus& status) {
    status.account_session = false;
    status.account_verified = false;
    status.account_ready_until.reset();
  });
}

void pause_session_authority(AccountRuntime& account) {
  update_status(account, [](SharedStatus& status) {
    status.account_verified = false;
    status.account_ready_until.reset();
    status.extension_review.reset();
    status.extension_review_message = std::string(kAuthorityPausedExtensionText);
  });
}

void update_preparation_countdown(AccountRuntime& account, ProfileWorker& worker, std::chrono::nanoseconds now) {
  if (!account.preparation_deadline) return;
  const std::uint64_t remaining = remaining_whole_seconds(*account.preparation_deadline, now);
  // An empty remaining value differs from any number, so the first call publishes. After the
  // deadline, 0 is published once.
  if (account.preparation_remaining != remaining) {
    account.preparation_remaining = remaining;
    worker.published_state_changed = true;
  }
}

void run_due_checkin(AccountRuntime& account, ProfileWorker& worker, const std::atomic<bool>& shutdown,
                     std::chrono::nanoseconds now) {
  if (shutdown.load()) return;
  if (decide_account_tick(account, now) == AccountTickDecision::NothingDue) return;
  // This return leaves the schedule untouched, so the check-in is still due on the next tick.
  if (account.random == nullptr || account.clock == nullptr) return;

  // Read before the exchange, so the schedule compares the result with the state that held
  // beforehand.
  const bool was_ready = read_ready(account);
  // The session's own client, so its status cell shows this check-in.
  auto result = account.session.client->check_in(shutdown, *account.clock, *account.random, account.demand);
  // A stop requested meanwhile: the answer is not acted on and the
  // schedule stays, so the next worker checks in at once.
  if (shutdown.load()) return;
  // The schedule's instants are the tick's own monotonic seconds; the
  // exchange's duration is not counted, as the loop reads `now` per tick.
  const std::uint64_t at = monotonic_whole_seconds(now);
  if (result) {
    // The demand is dropped only after success. A failed check-in keeps it for the next attempt,
    // unless the reaction ends the session.
    account.demand.reset();
    apply_step(account, account.schedule.after_success(*result, was_ready, at), &*result);
  } else {
    apply_step(account, account.schedule.after_failure(result.error(), at), nullptr);
  }
  worker.published_state_changed = true;
}

void run_account_tick(AccountRuntime& account, ProfileWorker& worker, const std::atomic<bool>& shutdown,
                      std::chrono::nanoseconds now) {
  update_preparation_countdown(account, worker, now);
  run_due_checkin(account, worker, shutdown, now);
}

}  // namespace bw
