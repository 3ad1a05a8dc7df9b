/*
 * Decides when a key may send again and hands out its nonces, inside one immediate write
 * transaction under the store's locks. run_keyed_pass reads the clocks and rows, plans in memory
 * what has expired, writes that back and works out the seconds left to wait; only a reservation
 * with nothing to wait for goes on to draw nonces. The plan functions see rows, a saved memo and
 * the time, and touch no database. Rows outlast the process, while the monotonic deadlines live in
 * the store's memos, which are replaced only after a commit.
 */
#include "profile/nonce_store/pacing_pass.h"

#include <algorithm>
#include <limits>

#include "profile/nonce_store/nonce_identity.h"
#include "profile/nonce_store/nonce_schema.h"
#include "profile/nonce_store/nonce_store.h"

namespace bw {

namespace {

constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

// An excused attempt does not make the pass wait for its active deadline. It must be claimed and
// still have a window in the memo. Weight 12 then passes under every rule but None; weights 6 and
// 2 need ListingWrite, a request id equal to the attempt's own id and the intent derived from that
// id.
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
  std::string attempt_id;
  if (has_nonce_row) {
    BW_TRY(auto id, new_attempt_id(*store.random));
    attempt_id = std::move(id);
  }
  const DispatchState first = first_dispatch_state(has_nonce_row, std::move(attempt_id));
  {
    BW_TRY(auto use, store.connection.statement("INSERT INTO bw_provider_dispatch VALUES(?1,?2,'',0,?3,0)"));
    BW_TRY_STATUS(use.bind_all(std::string_view(store.k), first.revision,
                                std::int64_t{first.quarantine ? 1 : 0}));
    BW_TRY_STATUS(use.run());
  }
  for (const DispatchAttempt& attempt : first.attempts) {
    BW_TRY(auto use, store.connection.statement("INSERT INTO bw_provider_attempts VALUES(?1,?2,?3,0,'','')"));
    BW_TRY_STATUS(use.bind_all(std::string_view(store.k), std::string_view(attempt.id), std::int64_t{attempt.weight}));
    BW_TRY_STATUS(use.run());
  }
  return Ok<ProfileError>();
}

// The store's tables, read for the pass: a reservation may create what a
// store from before pacing lacks; anything else refuses without them. A
// readback check needs the listing write it names on record.
ProfileStatus check_pass_tables(NonceStore& store, const PacingRequest& request, double wall_seconds) {
  SqliteConnection& db = store.connection;
  const bool reserve = request.kind == PassKind::Reserve;
  BW_TRY(auto full, verify_nonce_schema(db));
  if (!full) {
    if (!reserve) return profile_error(ProfileErrorKind::Binding);
    BW_TRY_STATUS(ensure_dispatch_schema(db, wall_seconds, *store.random));
  }
  if (request.readback) {
    const auto& check = *request.readback;
    BW_TRY(auto exists, listing_dispatch_exists(db, store.k, check.execution_id, check.nonce, check.body_digest));
    if (!exists) return profile_error(ProfileErrorKind::Binding);
  }
  return Ok<ProfileError>();
}

// The key's pacing row, made for a reservation when the key has none.
ProfileStatus ensure_dispatch_row(NonceStore& store, bool reserve, bool has_nonce_row) {
  BW_TRY(auto has_dispatch, dispatch_row_exists(store.connection, store.k));
  if (!has_dispatch) {
    if (!reserve) return profile_error(ProfileErrorKind::Binding);
    BW_TRY_STATUS(insert_missing_dispatch_row(store, has_nonce_row));
  }
  return Ok<ProfileError>();
}

// The key's rows as the plan left them: after the wall clock went back,
// its nonce row's time follows it; the attempts whose windows ended go.
ProfileStatus write_key_bookkeeping(NonceStore& store, const KeyPacingPlan& key, bool key_set_back,
                                    double wall_seconds) {
  SqliteConnection& db = store.connection;
  // Lowering the stored time to the present one makes the set-back count once: with 1000 stored
  // and the clock at 940 the row becomes 940, and a next pass at 950 sees nothing unusual.
  if (key_set_back) {
    BW_TRY(auto use, db.statement("UPDATE nonces SET last=?2 WHERE k=?1"));
    BW_TRY_STATUS(use.bind_all(std::string_view(store.k), wall_seconds));
    BW_TRY_STATUS(use.run());
  }
  for (const std::string& ended : key.ended) {
    BW_TRY(auto use, db.statement("DELETE FROM bw_provider_attempts WHERE k=?1 AND id=?2"));
    BW_TRY_STATUS(use.bind_all(std::string_view(store.k), std::string_view(ended)));
    BW_TRY_STATUS(use.run());
  }
  return Ok<ProfileError>();
}

// The reserved nonces up to `last_nonce` on the key's row, and the attempt
// `id` of `weight` in the key's and the egress window.
ProfileStatus record_reservation(NonceStore& store, std::string_view id, std::int64_t last_nonce,
                                 std::int64_t weight, double wall_seconds) {
  SqliteConnection& db = store.connection;
  {
    // Stores the last nonce of the range, so the next reservation starts above the whole range.
    BW_TRY(auto use, db.statement(
        "INSERT INTO nonces(k,nonce,last) VALUES(?1,?2,?3) ON CONFLICT(k) DO UPDATE SET "
        "nonce=excluded.nonce,last=excluded.last"));
    BW_TRY_STATUS(use.bind_all(std::string_view(store.k), last_nonce, wall_seconds));
    BW_TRY_STATUS(use.run());
  }
  {
    BW_TRY(auto use, db.statement("INSERT INTO bw_provider_attempts VALUES(?1,?2,?3,0,'','')"));
    BW_TRY_STATUS(use.bind_all(std::string_view(store.k), id, weight));
    BW_TRY_STATUS(use.run());
  }
  {
    // This row carries the wall time and the key's row does not, so a new memo can shorten an
    // egress window by its age but gives each key attempt a full one.
    BW_TRY(auto use, db.statement("INSERT INTO bw_provider_egress_attempts VALUES(?1,?2,?3,?4)"));
    BW_TRY_STATUS(use.bind_all(id, std::string_view(store.k), weight, wall_seconds));
    BW_TRY_STATUS(use.run());
  }
  return Ok<ProfileError>();
}

}  // namespace

DispatchState first_dispatch_state(bool has_nonce_row, std::string attempt_id) {
  DispatchState state;
  state.revision = 1;
  if (!has_nonce_row) return state;
  // A key that sent before its pacing row existed: assume its whole window
  // used, and a quarantine before it sends again.
  state.quarantine = true;
  // Weight 80 fills the budget alone, so even a request of weight 1 waits for this window to end.
  state.attempts.push_back(DispatchAttempt{std::move(attempt_id), kSendBudget, false, {}, {}});
  return state;
}

std::optional<std::uint64_t> earliest_window_seconds(const WindowMap& windows, MonoInstant now) {
  if (windows.empty()) return std::nullopt;
  MonoInstant earliest = windows.begin()->second;
  for (const auto& [id, end] : windows) earliest = std::min(earliest, end);
  return whole_seconds_left(earliest, now);
}

ProfileResult<EgressPacingPlan> plan_egress_pacing(const EgressState& state, const std::optional<EgressMemo>& saved,
                                                   double wall, MonoInstant now) {
  EgressPacingPlan plan;
  EgressBookkeeping& out = plan.outcome;
  out.set_back = state.last > wall;
  // The memo holds only while neither clock lies before it and it names the same attempts. A row
  // added by another process makes the counts differ, and the windows are then worked out from the
  // stored times: sent at 100 with the clock at 130 leaves 96 - 30 = 66 s.
  bool reuse = saved && now >= saved->taken_at && wall >= saved->wall_taken_at &&
               saved->windows.size() == state.attempts.size();
  if (reuse) {
    for (const auto& attempt : state.attempts) reuse = reuse && saved->windows.contains(attempt.id);
  }
  if (reuse) {
    out.memo = *saved;
  } else {
    out.memo.windows = window_expiries_remaining(state.attempts, out.set_back, wall, now);
  }
  out.memo.wall_taken_at = wall;
  out.memo.taken_at = now;
  plan.clock_rebases = state.clock_rebases;
  // A stored time ahead of the clock gives no usable age, so all windows start over at 96 s, also
  // those of a reused memo. The counter is tested first because signed overflow is undefined.
  if (out.set_back) {
    if (state.clock_rebases == kMaxInt64) return profile_error(ProfileErrorKind::Overflow);
    ++plan.clock_rebases;
    for (auto& [id, end] : out.memo.windows) end = now + kSendWindow;
  }
  // Summed in 64 bits, so that a total too large for the 32-bit result is noticed before the cast.
  std::uint64_t live = 0;
  for (const auto& attempt : state.attempts) {
    auto window = out.memo.windows.find(attempt.id);
    if (window == out.memo.windows.end()) return profile_error(ProfileErrorKind::Corrupt);
    if (now < window->second) {
      live += attempt.weight;
      if (live > std::numeric_limits<std::uint32_t>::max()) return profile_error(ProfileErrorKind::Corrupt);
    } else {
      plan.ended.push_back(attempt.id);
      out.memo.windows.erase(window);
    }
  }
  out.live_weight = static_cast<std::uint32_t>(live);
  return plan;
}

ProfileResult<EgressBookkeeping> run_egress_bookkeeping(NonceStore& store, double wall, MonoInstant now) {
  BW_TRY(auto state, read_egress_state(store.connection));
  BW_TRY(auto plan, plan_egress_pacing(state, store.egress_memo, wall, now));
  if (plan.outcome.set_back) {
    // Gives the rows the time the new windows count from, so a memo built from them later finds
    // ages and not times in the future.
    BW_TRY(auto use, store.connection.statement("UPDATE bw_provider_egress_attempts SET at=?1"));
    BW_TRY_STATUS(use.bind_all(wall));
    BW_TRY_STATUS(use.run());
  }
  for (const std::string& id : plan.ended) {
    BW_TRY_STATUS(delete_egress_attempt(store.connection, id));
  }
  BW_TRY(auto use, store.connection.statement("UPDATE bw_provider_egress SET last=?1,clock_rebases=?2 WHERE id=1"));
  BW_TRY_STATUS(use.bind_all(wall, plan.clock_rebases));
  BW_TRY_STATUS(use.run());
  return std::move(plan.outcome);
}

ProfileResult<KeyPacingPlan> plan_key_pacing(DispatchState state, const std::optional<DispatchMemo>& saved,
                                             bool key_set_back, MonoInstant now, ActiveRule rule) {
  KeyPacingPlan plan;
  std::optional<DispatchMemo> reused;
  // The revision ties the memo to the row: a write by another process raises it, and the fresh
  // memo then starts full windows and deadlines, which errs toward waiting longer.
  if (!key_set_back) reused = reuse_dispatch_memo(saved, state.revision, now);
  plan.memo = reused ? std::move(*reused) : fresh_dispatch_memo(state, now);
  plan.dirty = key_set_back;
  if (key_set_back) {
    // The wall clock went back: nonces keep growing from the stored value,
    // and the key waits out a quarantine before it sends again.
    plan.memo.quarantine_deadline = now + kQuarantine;
    state.quarantine = true;
    if (state.clock_rebases == kMaxInt64) return profile_error(ProfileErrorKind::Overflow);
    ++state.clock_rebases;
  }

  std::vector<DispatchAttempt> live_attempts;
  for (auto& attempt : state.attempts) {
    auto window = plan.memo.key_windows.find(attempt.id);
    if (window == plan.memo.key_windows.end()) return profile_error(ProfileErrorKind::Corrupt);
    if (now < window->second) {
      plan.live_weight += attempt.weight;  // the stored total is at most 80
      live_attempts.push_back(std::move(attempt));
      continue;
    }
    plan.ended.push_back(attempt.id);
    plan.memo.key_windows.erase(window);
    plan.dirty = true;
  }
  state.attempts = std::move(live_attempts);

  DispatchMemo& memo = plan.memo;
  // Example: reserved at 100, an attempt is active until 136 and counts in the window until 196. A
  // pass at 140 clears the active id but still adds the weight.
  if (memo.active_deadline && *memo.active_deadline <= now) {
    memo.active_deadline.reset();
    state.active_id.clear();  // the attempt itself stays until its window ends
    plan.dirty = true;
  }
  if (memo.quarantine_deadline && *memo.quarantine_deadline <= now) {
    memo.quarantine_deadline.reset();
    state.quarantine = false;
    plan.dirty = true;
  }
  if (memo.backoff_deadline && *memo.backoff_deadline <= now) {
    memo.backoff_deadline.reset();
    state.backoff_seconds = 0;
    plan.dirty = true;
  }
  // Looked up among the live attempts after the expiries, so an attempt whose window or deadline
  // has ended is not excused.
  if (!state.active_id.empty()) {
    const auto active = std::find_if(state.attempts.begin(), state.attempts.end(),
                                     [&](const DispatchAttempt& a) { return a.id == state.active_id; });
    plan.excused = active != state.attempts.end() && excuses_active_deadline(*active, memo, rule);
  }
  plan.state = std::move(state);
  return plan;
}

// The longest single wait counts, not the sum. HoldGate leaves out the backoff and the egress
// budget but still obeys the active deadline, the quarantine and the key's own budget.
ProfileResult<std::uint64_t> pacing_wait(const KeyPacingPlan& key, const EgressBookkeeping& egress, PassKind kind,
                                         std::uint32_t weight, MonoInstant now) {
  std::uint64_t wait = 0;
  if (!key.excused) raise_wait(wait, key.memo.active_deadline, now);
  raise_wait(wait, key.memo.quarantine_deadline, now);
  if (kind != PassKind::HoldGate) raise_wait(wait, key.memo.backoff_deadline, now);
  // With 70 live, weight 10 makes exactly 80 and passes, while 12 makes 82 and waits for the
  // earliest window to end. That may free too little, and the next pass then gives a new wait. No
  // window at all means the request alone exceeds 80, which gives Corrupt.
  if (key.live_weight + weight > kSendBudget) {
    auto earliest = earliest_window_seconds(key.memo.key_windows, now);
    if (!earliest) return profile_error(ProfileErrorKind::Corrupt);
    wait = std::max(wait, *earliest);
  }
  if (kind != PassKind::HoldGate && egress.live_weight + weight > kSendBudget) {
    auto earliest = earliest_window_seconds(egress.memo.windows, now);
    if (!earliest) return profile_error(ProfileErrorKind::Corrupt);
    wait = std::max(wait, *earliest);
  }
  return wait;
}

ProfileResult<PacingGrant> run_keyed_pass(NonceStore& store, const PacingRequest& request) {
  const std::int64_t wall_ns = store.clock->wall_nanoseconds();
  const MonoInstant now = store.clock->monotonic();
  const bool reserve = request.kind == PassKind::Reserve;
  SqliteConnection& db = store.connection;

  BW_TRY(auto locks, take_store_locks(store, true));
  BW_TRY_STATUS(recheck_nonce_store_binding(store));
  BW_TRY(auto wall, read_wall(wall_ns));

  BW_TRY(auto transaction, SqliteTransaction::begin_immediate(db));
  BW_TRY_STATUS(check_pass_tables(store, request, wall.seconds));
  // Read before the pacing row is made, because whether the key already has a nonce row decides
  // the pacing row's first state.
  BW_TRY(auto nonce_row, read_nonce_row(db, store.k));
  BW_TRY_STATUS(ensure_dispatch_row(store, reserve, nonce_row.has_value()));
  BW_TRY(auto state_read, read_dispatch_state(db, store.k));
  DispatchState state = std::move(state_read);

  const bool key_set_back = nonce_row.has_value() && (nonce_row)->last > wall.seconds;
  BW_TRY(auto planned, plan_key_pacing(std::move(state), store.dispatch_memo, key_set_back, now, request.rule));
  KeyPacingPlan& key = planned;
  DispatchMemo& memo = key.memo;
  BW_TRY_STATUS(write_key_bookkeeping(store, key, key_set_back, wall.seconds));

  BW_TRY(auto egress, run_egress_bookkeeping(store, wall.seconds, now));
  BW_TRY(auto waited, pacing_wait(key, egress, request.kind, request.weight, now));
  const std::uint64_t wait = waited;
  memo.taken_at = now;

  // A wait and a non-reserving pass commit too, so expired rows and a set-back clock are not
  // handled again next time.
  if (wait > 0 || !reserve) {
    // Each write raises the revision and makes other processes drop their memos for full new
    // windows, so an unchanged state is not written.
    if (key.dirty) {
      BW_TRY_STATUS(write_dispatch_state(db, store.k, key.state, memo));
    }
    BW_TRY_STATUS(transaction.commit());
    // Only after the commit: had it failed, the old memos would still fit the unchanged rows.
    store.dispatch_memo = std::move(memo);
    store.egress_memo = std::move(egress.memo);
    BW_TRY_STATUS(recheck_nonce_store_binding(store));
    if (wait > 0) return profile_error(ProfileErrorKind::ProviderWait, wait);
    // No id and no nonces, but the caller holds the store's locks through the grant, as after a
    // reservation.
    return PacingGrant{std::move(locks), {}, now, {}};
  }

  const std::int64_t stored = nonce_row.has_value() ? (nonce_row)->nonce : 0;
  if (stored == kMaxInt64) return profile_error(ProfileErrorKind::Overflow);
  // Nonces grow even when the clock went back. With 500 stored, candidate 480 and weight 3, first
  // is 501 and span 2, so 503 is stored and 501, 502 and 503 are granted.
  const std::int64_t first = std::max(stored + 1, wall.candidate);
  const auto span = static_cast<std::int64_t>(request.weight) - 1;
  // Weight 0 is tested first: its span of -1 would make the subtraction overflow.
  if (request.weight == 0 || first > kMaxInt64 - span) return profile_error(ProfileErrorKind::Overflow);
  BW_TRY(auto id, new_attempt_id(*store.random));
  const auto weight = static_cast<std::int64_t>(request.weight);
  BW_TRY_STATUS(record_reservation(store, id, first + span, weight, wall.seconds));
  key.state.active_id = id;
  memo.active_deadline = now + kActiveDeadline;
  // The next pass looks up each stored attempt of the key in the memo and ends in Corrupt when its
  // window is missing, so the new id has to be entered here.
  memo.key_windows[id] = now + kSendWindow;
  egress.memo.windows[id] = now + kSendWindow;
  BW_TRY_STATUS(write_dispatch_state(db, store.k, key.state, memo));
  BW_TRY_STATUS(transaction.commit());
  store.dispatch_memo = std::move(memo);
  store.egress_memo = std::move(egress.memo);
  // Nonces committed here are never issued again, even when this fails.
  BW_TRY_STATUS(recheck_nonce_store_binding(store));

  PacingGrant grant{std::move(locks), std::move(id), now, {}};
  grant.nonces.reserve(request.weight);
  for (std::int64_t i = 0; i <= span; ++i) grant.nonces.push_back(first + i);
  return grant;
}

}  // namespace bw
