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
  auto full = verify_nonce_schema(db);
  if (!full) return Err{full.error()};
  rows.full_schema = *full;
  auto nonce_row = read_nonce_row(db, k);
  if (!nonce_row) return Err{nonce_row.error()};
  rows.has_nonce_row = nonce_row->has_value();
  rows.key_set_back = rows.has_nonce_row && (*nonce_row)->last > wall;
  if (!rows.full_schema) return rows;
  auto has_dispatch = dispatch_row_exists(db, k);
  if (!has_dispatch) return Err{has_dispatch.error()};
  if (*has_dispatch) {
    auto state = read_dispatch_state(db, k);
    if (!state) return Err{state.error()};
    rows.stored = std::move(state).value();
  }
  auto egress = read_egress_state(db);
  if (!egress) return Err{egress.error()};
  rows.egress = std::move(egress).value();
  return rows;
}

}  // namespace

ProfileResult<KeyedSendPacing> read_keyed_send_pacing(NonceStore& store, std::uint32_t weight, ActiveRule rule) {
  const std::int64_t wall_ns = store.clock->wall_nanoseconds();
  const MonoInstant now = store.clock->monotonic();
  if (store.k.empty() || weight == 0 || weight > kSendBudget) return profile_error(ProfileErrorKind::Binding);
  if (auto rechecked = recheck_nonce_store_binding(store); !rechecked) return Err{rechecked.error()};
  auto wall = read_wall(wall_ns);
  if (!wall) return Err{wall.error()};

  auto transaction = SqliteTransaction::begin_deferred(store.connection);
  if (!transaction) return Err{transaction.error()};
  auto rows = read_pacing_rows(store.connection, store.k, wall->seconds);
  if (!rows) return Err{rows.error()};
  if (auto finished = transaction->commit(); !finished) return Err{finished.error()};

  KeyedSendPacing out;
  if (!rows->full_schema) {
    // The first reservation completes the schema and decides.
    out.settled_by_reservation = true;
    if (auto rechecked = recheck_nonce_store_binding(store); !rechecked) return Err{rechecked.error()};
    return out;
  }
  // Without its own row the key is paced as its first reservation would
  // record it; a memo of another state never serves that picture.
  const bool stored = rows->stored.has_value();
  DispatchState state = stored ? std::move(*rows->stored)
                               : first_dispatch_state(rows->has_nonce_row, std::string(64, '0'));
  const std::optional<DispatchMemo> no_memo;
  const std::optional<DispatchMemo>& saved = stored ? store.dispatch_memo : no_memo;
  // A memo read afresh counts the windows from now, as the reservation's
  // would; it is kept, so that asking again counts them down. Nothing of
  // the bookkeeping below is kept: its rows stay as they are.
  std::optional<DispatchMemo> fresh;
  if (stored && !rows->key_set_back && !reuse_dispatch_memo(saved, state.revision, now)) {
    fresh = fresh_dispatch_memo(state, now);
  }
  auto key = plan_key_pacing(std::move(state), saved, rows->key_set_back, now, rule);
  if (!key) return Err{key.error()};
  auto egress = plan_egress_pacing(*rows->egress, store.egress_memo, wall->seconds, now);
  if (!egress) return Err{egress.error()};
  auto wait = pacing_wait(*key, egress->outcome, PassKind::Reserve, weight, now);
  if (!wait) return Err{wait.error()};
  if (auto rechecked = recheck_nonce_store_binding(store); !rechecked) return Err{rechecked.error()};

  out.wait_seconds = *wait;
  out.settled_by_reservation =
      rows->key_set_back || egress->outcome.set_back || (!stored && rows->has_nonce_row);
  if (fresh) store.dispatch_memo = std::move(fresh);
  return out;
}

}  // namespace bw
