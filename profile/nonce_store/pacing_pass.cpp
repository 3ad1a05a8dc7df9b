#include "profile/nonce_store/pacing_pass.h"

#include <algorithm>
#include <limits>

#include "profile/nonce_store/nonce_identity.h"
#include "profile/nonce_store/nonce_schema.h"

namespace bw {

namespace {

constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

Err<ProfileError> fail(ProfileErrorKind kind) { return profile_error(kind); }

bool excuses_active_deadline(const DispatchAttempt& active, const DispatchMemo& memo, ActiveRule rule) {
  if (rule == ActiveRule::None || !active.claimed || !memo.key_windows.contains(active.id)) return false;
  if (active.weight == 12) return true;
  if (rule != ActiveRule::ListingWrite || active.request_id != active.id) return false;
  if (active.weight == 6) return active.intent == owner_read_intent(active.id);
  if (active.weight == 2) return active.intent == identity_read_intent(active.id);
  return false;
}

void raise_wait(std::uint64_t& wait, const std::optional<MonoInstant>& deadline, MonoInstant now) {
  if (deadline) wait = std::max(wait, whole_seconds_left(*deadline, now));
}

ProfileStatus insert_missing_dispatch_row(NonceStore& store, bool has_nonce_row) {
  {
    auto use = store.connection.statement("INSERT INTO bw_provider_dispatch VALUES(?1,1,'',0,?2,0)");
    if (!use) return Err{use.error()};
    if (auto bound = use->bind_all(std::string_view(store.k), std::int64_t{has_nonce_row ? 1 : 0}); !bound) {
      return bound;
    }
    if (auto ran = use->run(); !ran) return ran;
  }
  if (!has_nonce_row) return Ok<ProfileError>();
  // A key that sent before its pacing row existed: assume its whole window used.
  auto id = new_attempt_id(*store.random);
  if (!id) return Err{id.error()};
  auto use = store.connection.statement("INSERT INTO bw_provider_attempts VALUES(?1,?2,80,0,'','')");
  if (!use) return Err{use.error()};
  if (auto bound = use->bind_all(std::string_view(store.k), std::string_view(*id)); !bound) return bound;
  return use->run();
}

}  // namespace

std::optional<std::uint64_t> earliest_window_seconds(const WindowMap& windows, MonoInstant now) {
  if (windows.empty()) return std::nullopt;
  MonoInstant earliest = windows.begin()->second;
  for (const auto& [id, end] : windows) earliest = std::min(earliest, end);
  return whole_seconds_left(earliest, now);
}

ProfileResult<EgressBookkeeping> run_egress_bookkeeping(NonceStore& store, double wall, MonoInstant now) {
  auto state = read_egress_state(store.connection);
  if (!state) return Err{state.error()};
  EgressBookkeeping out;
  out.set_back = state->last > wall;
  const auto& saved = store.egress_memo;
  bool reuse = saved && now >= saved->taken_at && wall >= saved->wall_taken_at &&
               saved->windows.size() == state->attempts.size();
  if (reuse) {
    for (const auto& attempt : state->attempts) reuse = reuse && saved->windows.contains(attempt.id);
  }
  if (reuse) {
    out.memo = *saved;
  } else {
    out.memo.windows = window_expiries_remaining(state->attempts, out.set_back, wall, now);
  }
  out.memo.wall_taken_at = wall;
  out.memo.taken_at = now;
  if (out.set_back) {
    if (state->clock_rebases == kMaxInt64) return fail(ProfileErrorKind::Overflow);
    ++state->clock_rebases;
    auto use = store.connection.statement("UPDATE bw_provider_egress_attempts SET at=?1");
    if (!use) return Err{use.error()};
    if (auto bound = use->bind_all(wall); !bound) return Err{bound.error()};
    if (auto ran = use->run(); !ran) return Err{ran.error()};
    for (auto& [id, end] : out.memo.windows) end = now + kSendWindow;
  }
  std::uint64_t live = 0;
  for (const auto& attempt : state->attempts) {
    auto window = out.memo.windows.find(attempt.id);
    if (window == out.memo.windows.end()) return fail(ProfileErrorKind::Corrupt);
    if (now < window->second) {
      live += attempt.weight;
      if (live > std::numeric_limits<std::uint32_t>::max()) return fail(ProfileErrorKind::Corrupt);
    } else {
      if (auto deleted = delete_egress_attempt(store.connection, attempt.id); !deleted) {
        return Err{deleted.error()};
      }
      out.memo.windows.erase(window);
    }
  }
  out.live_weight = static_cast<std::uint32_t>(live);
  auto use = store.connection.statement("UPDATE bw_provider_egress SET last=?1,clock_rebases=?2 WHERE id=1");
  if (!use) return Err{use.error()};
  if (auto bound = use->bind_all(wall, state->clock_rebases); !bound) return Err{bound.error()};
  if (auto ran = use->run(); !ran) return Err{ran.error()};
  return out;
}

ProfileResult<PacingGrant> run_keyed_pass(NonceStore& store, const PacingRequest& request) {
  const std::int64_t wall_ns = store.clock->wall_nanoseconds();
  const MonoInstant now = store.clock->monotonic();
  const bool reserve = request.kind == PassKind::Reserve;
  SqliteConnection& db = store.connection;

  auto locks = take_store_locks(store, true);
  if (!locks) return Err{locks.error()};
  if (auto rechecked = recheck_nonce_store_binding(store); !rechecked) return Err{rechecked.error()};
  auto wall = read_wall(wall_ns);
  if (!wall) return Err{wall.error()};

  auto transaction = ImmediateTransaction::begin(db);
  if (!transaction) return Err{transaction.error()};
  auto full = verify_nonce_schema(db);
  if (!full) return Err{full.error()};
  if (!*full) {
    if (!reserve) return fail(ProfileErrorKind::Binding);
    if (auto ensured = ensure_dispatch_schema(db, wall->seconds, *store.random); !ensured) {
      return Err{ensured.error()};
    }
  }
  if (request.readback) {
    const auto& check = *request.readback;
    auto exists = listing_dispatch_exists(db, store.k, check.execution_id, check.nonce, check.body_digest);
    if (!exists) return Err{exists.error()};
    if (!*exists) return fail(ProfileErrorKind::Binding);
  }
  auto nonce_row = read_nonce_row(db, store.k);
  if (!nonce_row) return Err{nonce_row.error()};
  auto has_dispatch = dispatch_row_exists(db, store.k);
  if (!has_dispatch) return Err{has_dispatch.error()};
  if (!*has_dispatch) {
    if (!reserve) return fail(ProfileErrorKind::Binding);
    if (auto inserted = insert_missing_dispatch_row(store, nonce_row->has_value()); !inserted) {
      return Err{inserted.error()};
    }
  }
  auto state_read = read_dispatch_state(db, store.k);
  if (!state_read) return Err{state_read.error()};
  DispatchState state = std::move(state_read).value();

  const bool key_set_back = nonce_row->has_value() && (*nonce_row)->last > wall->seconds;
  bool dirty = key_set_back;
  std::optional<DispatchMemo> reused;
  if (!key_set_back) reused = reuse_dispatch_memo(store.dispatch_memo, state.revision, now);
  DispatchMemo memo = reused ? std::move(*reused) : fresh_dispatch_memo(state, now);
  if (key_set_back) {
    // The wall clock went back: nonces keep growing from the stored value,
    // and the key waits out a quarantine before it sends again.
    memo.quarantine_deadline = now + kQuarantine;
    state.quarantine = true;
    if (state.clock_rebases == kMaxInt64) return fail(ProfileErrorKind::Overflow);
    ++state.clock_rebases;
    auto use = db.statement("UPDATE nonces SET last=?2 WHERE k=?1");
    if (!use) return Err{use.error()};
    if (auto bound = use->bind_all(std::string_view(store.k), wall->seconds); !bound) return Err{bound.error()};
    if (auto ran = use->run(); !ran) return Err{ran.error()};
  }

  std::uint32_t key_live = 0;
  std::vector<DispatchAttempt> live_attempts;
  for (auto& attempt : state.attempts) {
    auto window = memo.key_windows.find(attempt.id);
    if (window == memo.key_windows.end()) return fail(ProfileErrorKind::Corrupt);
    if (now < window->second) {
      key_live += attempt.weight;  // the stored total is at most 80
      live_attempts.push_back(std::move(attempt));
      continue;
    }
    auto use = db.statement("DELETE FROM bw_provider_attempts WHERE k=?1 AND id=?2");
    if (!use) return Err{use.error()};
    if (auto bound = use->bind_all(std::string_view(store.k), std::string_view(attempt.id)); !bound) {
      return Err{bound.error()};
    }
    if (auto ran = use->run(); !ran) return Err{ran.error()};
    memo.key_windows.erase(window);
    dirty = true;
  }
  state.attempts = std::move(live_attempts);

  if (memo.active_deadline && *memo.active_deadline <= now) {
    memo.active_deadline.reset();
    state.active_id.clear();  // the attempt itself stays until its window ends
    dirty = true;
  }
  if (memo.quarantine_deadline && *memo.quarantine_deadline <= now) {
    memo.quarantine_deadline.reset();
    state.quarantine = false;
    dirty = true;
  }
  if (memo.backoff_deadline && *memo.backoff_deadline <= now) {
    memo.backoff_deadline.reset();
    state.backoff_seconds = 0;
    dirty = true;
  }

  bool excused = false;
  if (!state.active_id.empty()) {
    const auto active = std::find_if(state.attempts.begin(), state.attempts.end(),
                                     [&](const DispatchAttempt& a) { return a.id == state.active_id; });
    excused = active != state.attempts.end() && excuses_active_deadline(*active, memo, request.rule);
  }

  auto egress = run_egress_bookkeeping(store, wall->seconds, now);
  if (!egress) return Err{egress.error()};

  std::uint64_t wait = 0;
  if (!excused) raise_wait(wait, memo.active_deadline, now);
  raise_wait(wait, memo.quarantine_deadline, now);
  if (request.kind != PassKind::HoldGate) raise_wait(wait, memo.backoff_deadline, now);
  if (key_live + request.weight > kSendBudget) {
    auto earliest = earliest_window_seconds(memo.key_windows, now);
    if (!earliest) return fail(ProfileErrorKind::Corrupt);
    wait = std::max(wait, *earliest);
  }
  if (request.kind != PassKind::HoldGate && egress->live_weight + request.weight > kSendBudget) {
    auto earliest = earliest_window_seconds(egress->memo.windows, now);
    if (!earliest) return fail(ProfileErrorKind::Corrupt);
    wait = std::max(wait, *earliest);
  }
  memo.taken_at = now;

  if (wait > 0 || !reserve) {
    if (dirty) {
      if (auto written = write_dispatch_state(db, store.k, state, memo); !written) return Err{written.error()};
    }
    if (auto committed = transaction->commit(); !committed) return Err{committed.error()};
    store.dispatch_memo = std::move(memo);
    store.egress_memo = std::move(egress->memo);
    if (auto rechecked = recheck_nonce_store_binding(store); !rechecked) return Err{rechecked.error()};
    if (wait > 0) return profile_error(ProfileErrorKind::ProviderWait, wait);
    return PacingGrant{std::move(locks).value(), {}, now, {}};
  }

  const std::int64_t stored = nonce_row->has_value() ? (*nonce_row)->nonce : 0;
  if (stored == kMaxInt64) return fail(ProfileErrorKind::Overflow);
  const std::int64_t first = std::max(stored + 1, wall->candidate);
  const auto span = static_cast<std::int64_t>(request.weight) - 1;
  if (request.weight == 0 || first > kMaxInt64 - span) return fail(ProfileErrorKind::Overflow);
  auto id = new_attempt_id(*store.random);
  if (!id) return Err{id.error()};
  {
    auto use = db.statement(
        "INSERT INTO nonces(k,nonce,last) VALUES(?1,?2,?3) ON CONFLICT(k) DO UPDATE SET "
        "nonce=excluded.nonce,last=excluded.last");
    if (!use) return Err{use.error()};
    if (auto bound = use->bind_all(std::string_view(store.k), first + span, wall->seconds); !bound) {
      return Err{bound.error()};
    }
    if (auto ran = use->run(); !ran) return Err{ran.error()};
  }
  const auto weight = static_cast<std::int64_t>(request.weight);
  {
    auto use = db.statement("INSERT INTO bw_provider_attempts VALUES(?1,?2,?3,0,'','')");
    if (!use) return Err{use.error()};
    if (auto bound = use->bind_all(std::string_view(store.k), std::string_view(*id), weight); !bound) {
      return Err{bound.error()};
    }
    if (auto ran = use->run(); !ran) return Err{ran.error()};
  }
  {
    auto use = db.statement("INSERT INTO bw_provider_egress_attempts VALUES(?1,?2,?3,?4)");
    if (!use) return Err{use.error()};
    if (auto bound = use->bind_all(std::string_view(*id), std::string_view(store.k), weight, wall->seconds);
        !bound) {
      return Err{bound.error()};
    }
    if (auto ran = use->run(); !ran) return Err{ran.error()};
  }
  state.active_id = *id;
  memo.active_deadline = now + kActiveDeadline;
  memo.key_windows[*id] = now + kSendWindow;
  egress->memo.windows[*id] = now + kSendWindow;
  if (auto written = write_dispatch_state(db, store.k, state, memo); !written) return Err{written.error()};
  if (auto committed = transaction->commit(); !committed) return Err{committed.error()};
  store.dispatch_memo = std::move(memo);
  store.egress_memo = std::move(egress->memo);
  // Nonces committed here are never issued again, even when this fails.
  if (auto rechecked = recheck_nonce_store_binding(store); !rechecked) return Err{rechecked.error()};

  PacingGrant grant{std::move(locks).value(), std::move(id).value(), now, {}};
  grant.nonces.reserve(request.weight);
  for (std::int64_t i = 0; i <= span; ++i) grant.nonces.push_back(first + i);
  return grant;
}

}  // namespace bw
