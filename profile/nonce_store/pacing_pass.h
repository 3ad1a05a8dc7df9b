#pragma once
// The pacing pass that keyed reservations and both keyed gates share: expire
// old windows, clear passed deadlines, handle clocks set back, count the live
// weights of the key and of the whole store, and decide the wait. Only the
// keyed reservation issues nonces; the gates commit the bookkeeping alone.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/clock.h"
#include "profile/nonce_store/nonce_state.h"
#include "profile/nonce_store/store_locks.h"

namespace bw {

struct NonceStore;  // taken by reference only (nonce_store.h)

enum class PassKind : std::uint8_t { Reserve, HoldGate, CheckGate };

// Which claimed active attempt lets a further send through before the
// active deadline has passed.
enum class ActiveRule : std::uint8_t {
  None,
  ClaimedProbe,  // a claimed collection (weight 12)
  ListingWrite,  // a claimed collection, or a self-claimed owner or identity read
};

struct ListingReadbackCheck {
  std::string execution_id;
  std::int64_t nonce = 0;
  std::string body_digest;
};

struct PacingRequest {
  PassKind kind = PassKind::Reserve;
  std::uint32_t weight = 0;  // the reservation's W; 0 for the hold gate, 6 for the check gate
  ActiveRule rule = ActiveRule::None;
  std::optional<ListingReadbackCheck> readback;
};

// A pass without a wait: the locks, still held, and for a reservation its
// attempt id, issue time and nonces.
struct PacingGrant {
  StoreLocks locks;
  std::string id;
  MonoInstant issued_at{};
  std::vector<std::int64_t> nonces;
};

ProfileResult<PacingGrant> run_keyed_pass(NonceStore& store, const PacingRequest& request);

// The key's part of a pass, decided from the rows read and the memo in use;
// the caller writes what it decided (or, reading only, writes nothing).
struct KeyPacingPlan {
  DispatchState state;             // the live attempts; passed deadlines cleared
  DispatchMemo memo;               // the same, and a quarantine for a clock set back
  std::vector<std::string> ended;  // attempts whose window has ended
  std::uint32_t live_weight = 0;
  bool dirty = false;    // the dispatch row differs from the stored one
  bool excused = false;  // a claimed active attempt lets this send through
};
// The pacing row a key's first reservation inserts, with `attempt_id` for
// the sends of a key that sent before the row existed.
DispatchState first_dispatch_state(bool has_nonce_row, std::string attempt_id);

// `key_set_back`: the wall clock is before the key's last send.
ProfileResult<KeyPacingPlan> plan_key_pacing(DispatchState state, const std::optional<DispatchMemo>& saved,
                                             bool key_set_back, MonoInstant now, ActiveRule rule);

// The egress part of every pass, inside the caller's transaction: expired
// egress attempts deleted, a clock set back rebased, the clock row moved to
// `wall`. The memo's windows are those of the live attempts.
struct EgressBookkeeping {
  EgressMemo memo;
  std::uint32_t live_weight = 0;
  bool set_back = false;
};
ProfileResult<EgressBookkeeping> run_egress_bookkeeping(NonceStore& store, double wall, MonoInstant now);

// The egress part decided from the rows read; the bookkeeping writes it.
struct EgressPacingPlan {
  EgressBookkeeping outcome;
  std::int64_t clock_rebases = 0;  // the clock row's count after this pass
  std::vector<std::string> ended;  // attempts whose window has ended
};
ProfileResult<EgressPacingPlan> plan_egress_pacing(const EgressState& state, const std::optional<EgressMemo>& saved,
                                                   double wall, MonoInstant now);

// The whole seconds a pass of `kind` and `weight` must wait (0: it may go).
ProfileResult<std::uint64_t> pacing_wait(const KeyPacingPlan& key, const EgressBookkeeping& egress, PassKind kind,
                                         std::uint32_t weight, MonoInstant now);

// The smallest time left over the windows (nothing for an empty map).
std::optional<std::uint64_t> earliest_window_seconds(const WindowMap& windows, MonoInstant now);

}  // namespace bw
