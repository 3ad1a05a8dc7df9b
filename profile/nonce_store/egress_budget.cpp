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

Err<ProfileError> fail(ProfileErrorKind kind, std::uint64_t seconds = 0) {
  return profile_error(kind, seconds);
}

ProfileResult<DispatchState> read_anonymous_row(SqliteConnection& db) {
  auto state = read_dispatch_state(db, "");
  if (!state) return state;
  if (!state->active_id.empty() || !state->attempts.empty()) return fail(ProfileErrorKind::Corrupt);
  return state;
}

// The back-off records need the full schema: only a reservation creates it.
ProfileStatus require_full_schema(SqliteConnection& db) {
  auto full = verify_nonce_schema(db);
  if (!full) return Err{full.error()};
  if (!*full) return fail(ProfileErrorKind::Binding);
  return Ok<ProfileError>();
}

}  // namespace

ProfileStatus reserve_anonymous_egress(NonceStore& store) {
  const std::int64_t wall_ns = store.clock->wall_nanoseconds();
  const MonoInstant now = store.clock->monotonic();
  if (!store.k.empty()) return fail(ProfileErrorKind::Binding);
  auto locks = take_store_locks(store, false);
  if (!locks) return Err{locks.error()};
  if (auto rechecked = recheck_nonce_store_binding(store); !rechecked) return rechecked;
  if (wall_ns < 0) return fail(ProfileErrorKind::Corrupt);
  const double wall = static_cast<double>(wall_ns / 1'000'000'000) +
                      static_cast<double>(wall_ns % 1'000'000'000) / 1e9;
  SqliteConnection& db = store.connection;

  auto transaction = SqliteTransaction::begin_immediate(db);
  if (!transaction) return Err{transaction.error()};
  auto full = verify_nonce_schema(db);
  if (!full) return Err{full.error()};
  if (!*full) {
    if (auto ensured = ensure_dispatch_schema(db, wall, *store.random); !ensured) return ensured;
  }
  if (auto inserted = db.execute("INSERT OR IGNORE INTO bw_provider_dispatch VALUES('',1,'',0,0,0)"); !inserted) {
    return inserted;
  }
  auto state = read_anonymous_row(db);
  if (!state) return Err{state.error()};
  auto egress = run_egress_bookkeeping(store, wall, now);
  if (!egress) return Err{egress.error()};

  std::optional<DispatchMemo> reused;
  if (!egress->set_back) reused = reuse_dispatch_memo(store.dispatch_memo, state->revision, now);
  DispatchMemo memo;
  if (reused) {
    memo = std::move(*reused);
  } else {
    memo.revision = state->revision;
    if (state->backoff_seconds > 0) memo.backoff_deadline = now + std::chrono::seconds(state->backoff_seconds);
  }
  memo.taken_at = now;
  std::uint64_t wait = memo.backoff_deadline ? whole_seconds_left(*memo.backoff_deadline, now) : 0;
  if (wait == 0 && state->backoff_seconds > 0) {
    state->backoff_seconds = 0;
    memo.backoff_deadline.reset();
    if (auto written = write_dispatch_state(db, "", *state, memo); !written) return written;
  }
  if (egress->live_weight >= kSendBudget) {
    auto earliest = earliest_window_seconds(egress->memo.windows, now);
    if (!earliest) return fail(ProfileErrorKind::Corrupt);
    wait = std::max(wait, *earliest);
  }
  if (wait == 0) {
    auto id = new_attempt_id(*store.random);
    if (!id) return Err{id.error()};
    auto use = db.statement("INSERT INTO bw_provider_egress_attempts VALUES(?1,'',1,?2)");
    if (!use) return Err{use.error()};
    if (auto bound = use->bind_all(std::string_view(*id), wall); !bound) return bound;
    if (auto ran = use->run(); !ran) return ran;
    egress->memo.windows[*id] = now + kSendWindow;
  }
  if (auto committed = transaction->commit(); !committed) return committed;
  store.egress_memo = std::move(egress->memo);
  store.dispatch_memo = std::move(memo);
  if (auto rechecked = recheck_nonce_store_binding(store); !rechecked) return rechecked;
  if (wait > 0) return fail(ProfileErrorKind::ProviderWait, wait);
  return Ok<ProfileError>();
}

ProfileStatus record_anonymous_backoff(NonceStore& store, std::uint64_t seconds) {
  const MonoInstant now = store.clock->monotonic();
  if (seconds < 1 || seconds > kMaxAnonymousBackoffRequest || !store.k.empty()) {
    return fail(ProfileErrorKind::Binding);
  }
  auto locks = take_store_locks(store, false);
  if (!locks) return Err{locks.error()};
  if (auto rechecked = recheck_nonce_store_binding(store); !rechecked) return rechecked;
  SqliteConnection& db = store.connection;
  auto transaction = SqliteTransaction::begin_immediate(db);
  if (!transaction) return Err{transaction.error()};
  if (auto full = require_full_schema(db); !full) return full;
  auto state = read_anonymous_row(db);
  if (!state) return Err{state.error()};
  const auto requested = static_cast<std::int64_t>(std::min<std::uint64_t>(seconds, kMaxBackoffSeconds));
  state->backoff_seconds = std::max(state->backoff_seconds, requested);
  DispatchMemo memo;
  memo.backoff_deadline = now + std::chrono::seconds(state->backoff_seconds);
  memo.revision = state->revision;
  memo.taken_at = now;
  if (auto written = write_dispatch_state(db, "", *state, memo); !written) return written;
  if (auto committed = transaction->commit(); !committed) return committed;
  store.dispatch_memo = std::move(memo);
  return recheck_nonce_store_binding(store);
}

ProfileStatus record_provider_backoff(NonceStore& store, std::uint64_t seconds) {
  const MonoInstant now = store.clock->monotonic();
  auto locks = take_store_locks(store, true);
  if (!locks) return Err{locks.error()};
  if (auto rechecked = recheck_nonce_store_binding(store); !rechecked) return rechecked;
  SqliteConnection& db = store.connection;
  auto transaction = SqliteTransaction::begin_immediate(db);
  if (!transaction) return Err{transaction.error()};
  if (auto full = require_full_schema(db); !full) return full;
  auto state = read_dispatch_state(db, store.k);
  if (!state) return Err{state.error()};
  const auto s = static_cast<std::int64_t>(
      std::clamp<std::uint64_t>(seconds, kMinProviderBackoff, static_cast<std::uint64_t>(kMaxBackoffSeconds)));
  auto reused = reuse_dispatch_memo(store.dispatch_memo, state->revision, now);
  DispatchMemo memo = reused ? std::move(*reused) : fresh_dispatch_memo(*state, now);
  const MonoInstant requested_end = now + std::chrono::seconds(s);
  memo.backoff_deadline = std::max(memo.backoff_deadline.value_or(now), requested_end);
  state->backoff_seconds = static_cast<std::int64_t>(
      std::min<std::uint64_t>(whole_seconds_left(*memo.backoff_deadline, now), kMaxBackoffSeconds));
  memo.taken_at = now;
  if (auto written = write_dispatch_state(db, store.k, *state, memo); !written) return written;
  if (auto committed = transaction->commit(); !committed) return committed;
  store.dispatch_memo = std::move(memo);
  return recheck_nonce_store_binding(store);
}

}  // namespace bw
