/*
 * Admits requests that carry no key against the egress budget kept in the store, and records
 * back-offs in the anonymous row or in a key's row. A call takes the store locks, rechecks the
 * binding and then works inside one immediate transaction. The rows hold lengths in seconds, while
 * the memos in the store object hold the matching deadlines on the monotonic clock. The functions
 * here assign those memos only after the commit, so an early return does not leave a memo for a
 * revision that was rolled back. On a store without the full schema a reservation has to come
 * first, since recording a back-off does not create it.
 */
#include "profile/nonce_store/egress_budget.h"

#include <algorithm>

#include "profile/nonce_store/nonce_identity.h"
#include "profile/nonce_store/nonce_schema.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/pacing_pass.h"
#include "profile/nonce_store/store_locks.h"

namespace bw {

namespace {

constexpr std::uint64_t kMaxAnonymousBackoffRequest = 86400;
constexpr std::uint64_t kMinProviderBackoff = 60;

// The anonymous row is stored under the empty key and carries a back-off but no sends. Its units
// are counted in the egress attempts table, so an active id or an attempt found here contradicts
// the rest of the store.
ProfileResult<DispatchState> read_anonymous_row(SqliteConnection& db) {
  BW_TRY(auto state, read_dispatch_state(db, ""));
  if (!state.active_id.empty() || !state.attempts.empty()) return profile_error(ProfileErrorKind::Corrupt);
  return state;
}

// The back-off records need the full schema: only a reservation creates it.
ProfileStatus require_full_schema(SqliteConnection& db) {
  BW_TRY(auto full, verify_nonce_schema(db));
  if (!full) return profile_error(ProfileErrorKind::Binding);
  return Ok<ProfileError>();
}

}  // namespace

ProfileStatus reserve_anonymous_egress(NonceStore& store) {
  const std::int64_t wall_ns = store.clock->wall_nanoseconds();
  const MonoInstant now = store.clock->monotonic();
  if (!store.k.empty()) return profile_error(ProfileErrorKind::Binding);
  BW_TRY_STATUS(take_store_locks(store, false));
  BW_TRY_STATUS(recheck_nonce_store_binding(store));
  if (wall_ns < 0) return profile_error(ProfileErrorKind::Corrupt);
  // Whole seconds and remainder are converted apart because a present-day nanosecond count needs
  // more than the 53 bits a double holds exactly. 1'700'000'000'250'000'000 ns becomes 1700000000
  // + 0.25.
  const double wall = static_cast<double>(wall_ns / 1'000'000'000) +
                      static_cast<double>(wall_ns % 1'000'000'000) / 1e9;
  SqliteConnection& db = store.connection;

  // Taking the write lock at the start keeps another process from reserving between the count
  // below and the insert that relies on it.
  BW_TRY(auto transaction, SqliteTransaction::begin_immediate(db));
  BW_TRY(auto full, verify_nonce_schema(db));
  if (!full) {
    BW_TRY_STATUS(ensure_dispatch_schema(db, wall, *store.random));
  }
  // The first reservation creates the row at revision 1 without a back-off; later ones leave the
  // existing row as it is.
  BW_TRY_STATUS(db.execute("INSERT OR IGNORE INTO bw_provider_dispatch VALUES('',1,'',0,0,0)"));
  BW_TRY(auto state, read_anonymous_row(db));
  BW_TRY(auto egress, run_egress_bookkeeping(store, wall, now));

  std::optional<DispatchMemo> reused;
  if (!egress.set_back) reused = reuse_dispatch_memo(store.dispatch_memo, state.revision, now);
  DispatchMemo memo;
  if (reused) {
    memo = std::move(*reused);
  } else {
    memo.revision = state.revision;
    // The row stores a length and no start time, so without a usable memo the back-off runs again
    // in full from now.
    if (state.backoff_seconds > 0) memo.backoff_deadline = now + std::chrono::seconds(state.backoff_seconds);
  }
  memo.taken_at = now;
  std::uint64_t wait = memo.backoff_deadline ? whole_seconds_left(*memo.backoff_deadline, now) : 0;
  // A back-off that has run out is also cleared in the row. Otherwise a process without a memo
  // would read the old length and start the wait again.
  if (wait == 0 && state.backoff_seconds > 0) {
    state.backoff_seconds = 0;
    memo.backoff_deadline.reset();
    BW_TRY_STATUS(write_dispatch_state(db, "", state, memo));
  }
  if (egress.live_weight >= kSendBudget) {
    // With the budget full, the caller waits for the later of two events, the end of the back-off
    // and the end of the first window: 5 s and 12 s give 12. A full budget with no open window is
    // a contradiction and counts as corrupt.
    auto earliest = earliest_window_seconds(egress.memo.windows, now);
    if (!earliest) return profile_error(ProfileErrorKind::Corrupt);
    wait = std::max(wait, *earliest);
  }
  if (wait == 0) {
    // The attempt is stored with wall time, and its window in the memo runs on the monotonic
    // clock. At a live weight of 79 this unit fills the budget of 80, and the next caller has to
    // wait.
    BW_TRY(auto id, new_attempt_id(*store.random));
    BW_TRY(auto use, db.statement("INSERT INTO bw_provider_egress_attempts VALUES(?1,'',1,?2)"));
    BW_TRY_STATUS(use.bind_all(std::string_view(id), wall));
    BW_TRY_STATUS(use.run());
    egress.memo.windows[id] = now + kSendWindow;
  }
  // A refused request commits too, so that the bookkeeping and a cleared back-off are kept. The
  // wait is reported only afterwards.
  BW_TRY_STATUS(transaction.commit());
  store.egress_memo = std::move(egress.memo);
  store.dispatch_memo = std::move(memo);
  // The unit is already committed here, so a failed recheck leaves it spent.
  BW_TRY_STATUS(recheck_nonce_store_binding(store));
  if (wait > 0) return profile_error(ProfileErrorKind::ProviderWait, wait);
  return Ok<ProfileError>();
}

ProfileStatus record_anonymous_backoff(NonceStore& store, std::uint64_t seconds) {
  const MonoInstant now = store.clock->monotonic();
  if (seconds < 1 || seconds > kMaxAnonymousBackoffRequest || !store.k.empty()) {
    return profile_error(ProfileErrorKind::Binding);
  }
  BW_TRY_STATUS(take_store_locks(store, false));
  BW_TRY_STATUS(recheck_nonce_store_binding(store));
  SqliteConnection& db = store.connection;
  BW_TRY(auto transaction, SqliteTransaction::begin_immediate(db));
  BW_TRY_STATUS(require_full_schema(db));
  BW_TRY(auto state, read_anonymous_row(db));
  // A request for 7200 is stored as 3600. With 600 stored, a request for 120 keeps 600, and those
  // 600 seconds start again from now.
  const auto requested = static_cast<std::int64_t>(std::min<std::uint64_t>(seconds, kMaxBackoffSeconds));
  state.backoff_seconds = std::max(state.backoff_seconds, requested);
  DispatchMemo memo;
  memo.backoff_deadline = now + std::chrono::seconds(state.backoff_seconds);
  memo.revision = state.revision;
  memo.taken_at = now;
  BW_TRY_STATUS(write_dispatch_state(db, "", state, memo));
  BW_TRY_STATUS(transaction.commit());
  store.dispatch_memo = std::move(memo);
  return recheck_nonce_store_binding(store);
}

ProfileStatus record_provider_backoff(NonceStore& store, std::uint64_t seconds) {
  const MonoInstant now = store.clock->monotonic();
  BW_TRY_STATUS(take_store_locks(store, true));
  BW_TRY_STATUS(recheck_nonce_store_binding(store));
  SqliteConnection& db = store.connection;
  BW_TRY(auto transaction, SqliteTransaction::begin_immediate(db));
  BW_TRY_STATUS(require_full_schema(db));
  BW_TRY(auto state, read_dispatch_state(db, store.k));
  // A request for 5 becomes 60 and one for 7200 becomes 3600.
  const auto s = static_cast<std::int64_t>(
      std::clamp<std::uint64_t>(seconds, kMinProviderBackoff, static_cast<std::uint64_t>(kMaxBackoffSeconds)));
  auto reused = reuse_dispatch_memo(store.dispatch_memo, state.revision, now);
  // A memo that still matches the row keeps the windows and deadlines already running; a fresh one
  // restarts the stored lengths from now.
  DispatchMemo memo = reused ? std::move(*reused) : fresh_dispatch_memo(state, now);
  const MonoInstant requested_end = now + std::chrono::seconds(s);
  // The later end wins: with 100 s left, a request for 60 leaves the deadline where it is. The row
  // then gets the seconds left from now, rounded up.
  memo.backoff_deadline = std::max(memo.backoff_deadline.value_or(now), requested_end);
  state.backoff_seconds = static_cast<std::int64_t>(
      std::min<std::uint64_t>(whole_seconds_left(*memo.backoff_deadline, now), kMaxBackoffSeconds));
  memo.taken_at = now;
  BW_TRY_STATUS(write_dispatch_state(db, store.k, state, memo));
  BW_TRY_STATUS(transaction.commit());
  store.dispatch_memo = std::move(memo);
  return recheck_nonce_store_binding(store);
}

}  // namespace bw
