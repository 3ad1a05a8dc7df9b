#pragma once
// The periodic account tick's check-in road: whether anything is due on
// this tick, the session check-in when it is, and what its outcome writes
// to the shared status. An idle tick decides and returns without a request.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/account/session/checkin_schedule.h"
#include "app/account/session/account_session.h"
#include "app/account/session/session_checkin.h"
#include "core/util/clock.h"
#include "app/interfaces/shared_status_cell.h"
#include "app/worker_state/profile_worker_state.h"

namespace bw {

inline constexpr std::string_view kAuthorityPausedExtensionText =
    "Account validation is retrying. Rental-extension review remains paused until a fresh signed check succeeds.";

// The account part of the worker state that the tick drives.
struct AccountRuntime {
  CheckinSchedule schedule;  // on the worker's monotonic clock, whole seconds
  ServiceApi* service = nullptr;
  RandomSource* random = nullptr;
  const Clock* clock = nullptr;
  std::shared_ptr<SharedStatusCell> shared_status;
  std::optional<MarketDemandIntent> demand;  // sent with the next check-in, when formed
  // A timed preparation's deadline (monotonic) and the whole seconds last
  // published for it; the window's countdown changes once per second.
  std::optional<std::chrono::nanoseconds> preparation_deadline;
  std::optional<std::uint64_t> preparation_remaining;

  // The signed session, its identity and the held listing snapshot that the
  // session checks read. Its one check-in client is the tick's: none without
  // an account session.
  AccountSession session;
};

enum class AccountTickDecision : std::uint8_t { NothingDue, CheckinDue };

// Whole seconds of a monotonic instant; a negative instant counts as 0.
std::uint64_t monotonic_whole_seconds(std::chrono::nanoseconds now);

// Whole seconds until `deadline`, rounded up; 0 once it has passed.
std::uint64_t remaining_whole_seconds(std::chrono::nanoseconds deadline, std::chrono::nanoseconds now);

// A check-in is due when a client exists and the schedule says so.
AccountTickDecision decide_account_tick(const AccountRuntime& account, std::chrono::nanoseconds now);

// Ends the account session: no client, no more check-ins, the retained
// session identity and prepared review dropped, the session flag,
// account-ready and the ready-until time cleared.
void end_account_session(AccountRuntime& account);

// Drops the prepared extension review and the ready-until time but keeps
// the client, so check-ins go on.
void pause_session_authority(AccountRuntime& account);

// The preparation countdown: dirty only when its whole seconds change.
void update_preparation_countdown(AccountRuntime& account, ProfileWorker& worker, std::chrono::nanoseconds now);

// The session check-in when one is due; a check-in whose exchange saw a
// shutdown request is ignored and leaves the schedule where it was.
void run_due_checkin(AccountRuntime& account, ProfileWorker& worker, const std::atomic<bool>& shutdown,
                     std::chrono::nanoseconds now);

// The check-in road alone: the preparation countdown, then the check-in
// when due. Sets the worker's dirty flag whenever the shared status changed.
void run_account_tick(AccountRuntime& account, ProfileWorker& worker, const std::atomic<bool>& shutdown,
                      std::chrono::nanoseconds now);

}  // namespace bw
