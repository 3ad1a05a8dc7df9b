#include "profile/nonce_store/send_pacing_read.h"

#include <string>
#include <utility>

#include "profile/nonce_store/nonce_schema.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/store_locks.h"

namespace bw {

namespace {

// What one read of the store shows of the key and of the egress budget.
struct PacingRows {
  bool full_schema = false;
  bool has_nonce_row = false;
  bool key_set_back = false;
  std::optional<DispatchState> stored;  // the key's pacing row, when it has one
  std::optional<EgressState> egress;    // with the full schema
};

ProfileResult<PacingRows> read_pacing_rows(SqliteConnection& db, std::string_view k, double wall) {
  PacingRows rows;
  BW_TRY(auto full, verify_nonce_schema(db));
  rows.full_schema = full;
  BW_TRY(auto nonce_row, read_nonce_row(db, k));
  rows.has_nonce_row = nonce_row.has_value();
  rows.key_set_back = rows.has_nonce_row && (nonce_row)->last > wall;
  if (!rows.full_schema) return rows;
  BW_TRY(auto has_dispatch, dispatch_row_exists(db, k));
  if (has_dispatch) {
    BW_TRY(auto state, read_dispatch_state(db, k));
    rows.stored = std::move(state);
  }
  BW_TRY(auto egress, read_egress_state(db));
  rows.egress = std::move(egress);
  return rows;
}

}  // namespace

ProfileResult<KeyedSendPacing> read_keyed_send_pacing(NonceStore& store, std::uint32_t weight, ActiveRule rule) {
  const std::int64_t wall_ns = store.clock->wall_nanoseconds();
  const MonoInstant now = store.clock->monotonic();
  if (store.k.empty() || weight == 0 || weight > kSendBudget) return profile_error(ProfileErrorKind::Binding);
  BW_TRY_STATUS(recheck_nonce_store_binding(store));
  BW_TRY(auto wall, read_wall(wall_ns));

  BW_TRY(auto transaction, SqliteTransaction::begin_deferred(store.connection));
  BW_TRY(auto rows, read_pacing_rows(store.connection, store.k, wall.seconds));
  BW_TRY_STATUS(transaction.commit());

  KeyedSendPacing out;
  if (!rows.full_schema) {
    // The first reservation completes the schema and decides.
    out.settled_by_reservation = true;
    BW_TRY_STATUS(recheck_nonce_store_binding(store));
    return out;
  }
  // Without its own row the key is paced as its first reservation would
  // record it; a memo of another state never serves that picture.
  const bool stored = rows.stored.has_value();
  DispatchState state = stored ? std::move(*rows.stored)
                               : first_dispatch_state(rows.has_nonce_row, std::string(64, '0'));
  const std::optional<DispatchMemo> no_memo;
  const std::optional<DispatchMemo>& saved = stored ? store.dispatch_memo : no_memo;
  // A memo read afresh counts the windows from now, as the reservation's
  // would; it is kept, so that asking again counts them down. Nothing of
  // the bookkeeping below is kept: its rows stay as they are.
  std::optional<DispatchMemo> fresh;
  if (stored && !rows.key_set_back && !reuse_dispatch_memo(saved, state.revision, now)) {
    fresh = fresh_dispatch_memo(state, now);
  }
  BW_TRY(auto key, plan_key_pacing(std::move(state), saved, rows.key_set_back, now, rule));
  BW_TRY(auto egress, plan_egress_pacing(*rows.egress, store.egress_memo, wall.seconds, now));
  BW_TRY(auto wait, pacing_wait(key, egress.outcome, PassKind::Reserve, weight, now));
  BW_TRY_STATUS(recheck_nonce_store_binding(store));

  out.wait_seconds = wait;
  out.settled_by_reservation =
      rows.key_set_back || egress.outcome.set_back || (!stored && rows.has_nonce_row);
  if (fresh) store.dispatch_memo = std::move(fresh);
  return out;
}

}  // namespace bw
