#pragma once
// The pacing pass that keyed reservations and both keyed gates share: expire
// old windows, clear passed deadlines, handle clocks set back, count the live
// weights of the key and of the whole store, and decide the wait. Only the
// keyed reservation issues nonces; the gates commit the bookkeeping alone.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/store_locks.h"

namespace bw {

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

// The egress part of every pass, inside the caller's transaction: expired
// egress attempts deleted, a clock set back rebased, the clock row moved to
// `wall`. The memo's windows are those of the live attempts.
struct EgressBookkeeping {
  EgressMemo memo;
  std::uint32_t live_weight = 0;
  bool set_back = false;
};
ProfileResult<EgressBookkeeping> run_egress_bookkeeping(NonceStore& store, double wall, MonoInstant now);

// The smallest time left over the windows (nothing for an empty map).
std::optional<std::uint64_t> earliest_window_seconds(const WindowMap& windows, MonoInstant now);

}  // namespace bw
