/*
 * Reads the store's rows into structs, refusing values that break its rules, and converts what
 * they hold into deadlines on the monotonic clock. A dispatch row is read first; its revision then
 * decides whether the memo in hand still applies or a fresh one is built from the row. After the
 * caller has changed the state, the write raises the revision in the row, the state and the memo
 * together, which makes memos held elsewhere stale. Several functions run more than one statement
 * and count on the caller's transaction for a consistent view.
 */
#include "profile/nonce_store/nonce_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/util/hex.h"
#include "profile/nonce_store/nonce_identity.h"

namespace bw {

namespace {

// Infinity would pass the comparison alone, so finiteness is tested as well.
bool is_stored_time(double t) { return std::isfinite(t) && t >= 0; }  // -0 passes

}  // namespace

ProfileResult<EgressState> read_egress_state(SqliteConnection& connection) {
  EgressState state;
  {
    BW_TRY(auto use, connection.statement("SELECT last,clock_rebases FROM bw_provider_egress WHERE id=1"));
    BW_TRY_STATUS(use.step_row());
    BW_TRY((auto [last, rebases]), use.columns<double, std::int64_t>());
    if (rebases < 0 || !is_stored_time(last)) return profile_corrupt();
    state.last = last;
    state.clock_rebases = rebases;
  }
  {
    // The query above looks only at id 1 and would not notice further rows.
    BW_TRY(auto use, connection.statement("SELECT count(*) FROM bw_provider_egress"));
    BW_TRY_STATUS(use.step_row());
    BW_TRY(const std::int64_t count, use.int64_column(0));
    if (count != 1) return profile_corrupt();
  }
  // Oldest first, with the id settling equal times so that the order is the same on each read.
  BW_TRY(auto use, connection.statement("SELECT id,k,weight,at FROM bw_provider_egress_attempts ORDER BY at,id"));
  std::uint32_t total = 0;
  for (;;) {
    BW_TRY(const bool more, use.step());
    if (!more) break;
    BW_TRY((auto [id, k, weight, at]), use.columns<std::string, std::string, std::uint32_t, double>());
    // An empty key marks a send made without credentials. The key is checked but not kept, because
    // the egress budget counts the sends of all keys together.
    if (!is_digest_text(id) || (!k.empty() && !is_digest_text(k))) return profile_corrupt();
    if (weight < 1 || weight > kSendBudget) return profile_corrupt();
    // `last` is the newest time the store has recorded, so whoever adds an attempt must have moved
    // it to at least that attempt's time.
    if (!is_stored_time(at) || at > state.last) return profile_corrupt();
    total += weight;  // each weight is at most 80: no wrap before the check
    if (total > kSendBudget) return profile_corrupt();
    state.attempts.push_back({std::move(id), at, weight});
  }
  return state;
}

ProfileResult<DispatchState> read_dispatch_state(SqliteConnection& connection, std::string_view k) {
  DispatchState state;
  {
    BW_TRY(auto use, connection.statement(
                         "SELECT revision,active_id,backoff_seconds,quarantine,clock_rebases FROM "
                         "bw_provider_dispatch WHERE k=?1"));
    BW_TRY_STATUS(use.bind_all(k));
    BW_TRY_STATUS(use.step_row());
    BW_TRY((auto [revision, active_id, backoff, quarantine, rebases]),
           use.columns<std::int64_t, std::string, std::int64_t, std::int64_t, std::int64_t>());
    // Revisions start at 1, so 0 is as invalid as a negative value. An empty active id means that
    // no send is active.
    if (revision < 1 || (!active_id.empty() && !is_digest_text(active_id)) || backoff < 0 ||
        backoff > kMaxBackoffSeconds || (quarantine != 0 && quarantine != 1) || rebases < 0) {
      return profile_corrupt();
    }
    state.revision = revision;
    state.active_id = std::move(active_id);
    state.backoff_seconds = backoff;
    state.quarantine = quarantine == 1;
    state.clock_rebases = rebases;
  }
  BW_TRY(auto use,
         connection.statement("SELECT id,weight,claimed,request_id,intent FROM bw_provider_attempts WHERE k=?1"));
  BW_TRY_STATUS(use.bind_all(k));
  std::uint32_t total = 0;
  for (;;) {
    BW_TRY(const bool more, use.step());
    if (!more) break;
    BW_TRY((auto [id, weight, claimed, request_id, intent]),
           use.columns<std::string, std::uint32_t, std::uint32_t, std::string, std::string>());
    if (!is_digest_text(id) || weight < 1 || weight > kSendBudget || claimed > 1) return profile_corrupt();
    // A claimed attempt must carry both a request id and an intent, and an unclaimed one neither.
    // A half-filled row is corrupt.
    if (claimed == 1) {
      if (!is_valid_send_request_id(request_id) || !is_digest_text(intent)) return profile_corrupt();
    } else if (!request_id.empty() || !intent.empty()) {
      return profile_corrupt();
    }
    total += weight;
    // The limit applies to one key's attempts together: weights 50 and 31 are each allowed, but
    // their sum of 81 is refused. Stopping here also keeps the sum from wrapping.
    if (total > kSendBudget) return profile_corrupt();
    state.attempts.push_back({std::move(id), weight, claimed == 1, std::move(request_id), std::move(intent)});
  }
  // The active id must name one of this key's attempts, which can be told only once all of them
  // are read.
  if (!state.active_id.empty() &&
      std::none_of(state.attempts.begin(), state.attempts.end(),
                   [&](const DispatchAttempt& a) { return a.id == state.active_id; })) {
    return profile_corrupt();
  }
  return state;
}

// Saves the dispatch row only; changed attempts need their own statements. The row must exist
// already, since an UPDATE does not add one.
ProfileStatus write_dispatch_state(SqliteConnection& connection, std::string_view k,
                                   DispatchState& state, DispatchMemo& memo) {
  // Tested before the addition, because signed overflow is undefined. Nothing has been written at
  // this point.
  if (state.revision == std::numeric_limits<std::int64_t>::max()) {
    return profile_error(ProfileErrorKind::Overflow);
  }
  const std::int64_t revision = state.revision + 1;
  BW_TRY(auto use, connection.statement(
                       "UPDATE bw_provider_dispatch SET revision=?2,active_id=?3,backoff_seconds=?4,quarantine=?5,"
                       "clock_rebases=?6 WHERE k=?1"));
  BW_TRY_STATUS(use.bind_all(k, revision, std::string_view(state.active_id), state.backoff_seconds,
                             std::int64_t{state.quarantine ? 1 : 0}, state.clock_rebases));
  BW_TRY_STATUS(use.run());
  // Both copies take the new revision only after the update has run, so a failed statement leaves
  // them at the old one. The memo must carry the new number, or the next call would find it stale
  // and restart its deadlines.
  state.revision = revision;
  memo.revision = revision;
  return Ok<ProfileError>();
}

// The row does not say when its periods began, so each one starts in full from now. A process that
// lost its memo may wait longer than needed, but does not send early.
DispatchMemo fresh_dispatch_memo(const DispatchState& state, MonoInstant now) {
  DispatchMemo memo;
  memo.key_windows = window_expiries_from_now(state.attempts, now);
  if (!state.active_id.empty()) memo.active_deadline = now + kActiveDeadline;
  if (state.quarantine) memo.quarantine_deadline = now + kQuarantine;
  if (state.backoff_seconds > 0) memo.backoff_deadline = now + std::chrono::seconds(state.backoff_seconds);
  memo.revision = state.revision;
  memo.taken_at = now;
  return memo;
}

std::optional<DispatchMemo> reuse_dispatch_memo(const std::optional<DispatchMemo>& memo,
                                                std::int64_t revision, MonoInstant now) {
  // An equal revision shows that nobody has written the row since the memo was made: a memo at 7
  // is dropped once the row stands at 8. A clock reading before `taken_at` means its deadlines
  // can't be compared with `now`.
  if (!memo || memo->revision != revision || now < memo->taken_at) return std::nullopt;
  return memo;
}

WindowMap window_expiries_from_now(const std::vector<DispatchAttempt>& attempts, MonoInstant now) {
  WindowMap windows;
  // Dispatch attempts have no stored time, so each is treated as sent just now.
  for (const auto& attempt : attempts) windows[attempt.id] = now + kSendWindow;
  return windows;
}

// Egress attempts do have a stored time, so only the rest of the window is counted: one sent 10 s
// ago gets the window less 10 s. After the wall clock was set back that age means nothing, and the
// whole window is used.
WindowMap window_expiries_remaining(const std::vector<EgressAttempt>& attempts, bool clock_set_back,
                                    double wall, MonoInstant now) {
  WindowMap windows;
  const double window_seconds = std::chrono::duration<double>(kSendWindow).count();
  for (const auto& attempt : attempts) {
    double age = clock_set_back ? 0.0 : wall - attempt.at;
    // An attempt dated after `wall` gets age 0, so it waits no longer than one window. One older
    // than the window ends exactly at `now`. The bounds also keep the conversion to nanoseconds
    // within range.
    age = std::clamp(age, 0.0, window_seconds);
    const auto age_ns = MonoInstant(static_cast<std::int64_t>(age * 1e9));
    windows[attempt.id] = now + (kSendWindow - age_ns);
  }
  return windows;
}

// Rounds up, so that a caller who waits this long does not return early, and 0 means that the end
// has been reached. 1 ns left gives 1, exactly 60 s gives 60, and 1'000'000'001 ns gives 2.
std::uint64_t whole_seconds_left(MonoInstant end, MonoInstant now) {
  if (end <= now) return 0;
  const auto left = (end - now).count();
  constexpr std::int64_t kSecond = 1'000'000'000;
  return static_cast<std::uint64_t>((left + kSecond - 1) / kSecond);
}

ProfileResult<std::optional<NonceRow>> read_nonce_row(SqliteConnection& connection, std::string_view k) {
  BW_TRY(auto use, connection.statement("SELECT nonce,last FROM nonces WHERE k=?1"));
  BW_TRY_STATUS(use.bind_all(k));
  BW_TRY(const bool found, use.step());
  // A key without a row is a normal result and comes back as an empty optional, apart from a row
  // with bad values, which is corrupt.
  if (!found) return std::optional<NonceRow>{};
  BW_TRY((const auto [nonce, last]), use.columns<std::int64_t, double>());
  if (nonce < 0 || !is_stored_time(last)) return profile_corrupt();
  return std::optional<NonceRow>(NonceRow{nonce, last});
}

// Tells a key that has no dispatch row from one that has, without reading or checking the row's
// values.
ProfileResult<bool> dispatch_row_exists(SqliteConnection& connection, std::string_view k) {
  BW_TRY(auto use, connection.statement("SELECT EXISTS(SELECT 1 FROM bw_provider_dispatch WHERE k=?1)"));
  BW_TRY_STATUS(use.bind_all(k));
  BW_TRY_STATUS(use.step_row());
  BW_TRY(const std::int64_t exists, use.int64_column(0));
  return exists != 0;
}

// An id that is not in the table matches no row, and the statement changes nothing.
ProfileStatus delete_egress_attempt(SqliteConnection& connection, std::string_view id) {
  BW_TRY(auto use, connection.statement("DELETE FROM bw_provider_egress_attempts WHERE id=?1"));
  BW_TRY_STATUS(use.bind_all(id));
  return use.run();
}

// All four values must agree. The same execution recorded with another nonce or body digest gives
// false, so that answer does not mean the execution was never dispatched.
ProfileResult<bool> listing_dispatch_exists(SqliteConnection& connection, std::string_view k,
                                            std::string_view execution_id, std::int64_t nonce,
                                            std::string_view body_digest) {
  BW_TRY(auto use, connection.statement(
                       "SELECT EXISTS(SELECT 1 FROM bw_provider_listing_dispatches WHERE k=?1 AND execution_id=?2 "
                       "AND nonce=?3 AND body_digest=?4)"));
  BW_TRY_STATUS(use.bind_all(k, execution_id, nonce, body_digest));
  BW_TRY_STATUS(use.step_row());
  BW_TRY(const std::int64_t exists, use.int64_column(0));
  return exists != 0;
}

}  // namespace bw
