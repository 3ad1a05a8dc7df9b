#pragma once
// Keyed send reservations: before MRR requests signed with the owner's key
// are sent, they take a block of fresh nonces and their place in the key's
// and the store's send budgets, or learn how many whole seconds to wait.
// The reservation keeps both mutexes held until its caller has sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/nonce_store/pacing_pass.h"

namespace bw {

struct NonceStore;  // taken by reference only (nonce_store.h)

inline constexpr std::uint32_t kListingWriteWeight = 1;
inline constexpr std::uint32_t kIdentityReadWeight = 2;
inline constexpr std::uint32_t kOwnerReadWeight = 6;
inline constexpr std::uint32_t kContextCollectWeight = 12;

struct SendReservation {
  std::string id;  // the attempt id
  std::string k;
  MonoInstant issued_at{};
  NamedMutexGuard store_guard;
  NamedMutexGuard key_guard;  // declared after the store guard: released first
  std::vector<std::int64_t> nonces;
};

// Weight 1, 2, 6 or 12 with the caller's rule on a claimed active attempt.
ProfileResult<SendReservation> reserve_keyed_send(NonceStore& store, std::uint32_t weight,
                                                  ActiveRule rule = ActiveRule::None);

// The weight-6 read-back of a dispatched listing write (claimed-probe rule):
// Binding for malformed values or when no such listing dispatch was recorded.
ProfileResult<SendReservation> reserve_listing_dispatch(NonceStore& store, std::string_view execution_id,
                                                        std::int64_t nonce, std::string_view body_digest);

// The weight-12 reservation of a provider-context collection.
inline ProfileResult<SendReservation> reserve_whoami_send(NonceStore& store) {
  return reserve_keyed_send(store, kContextCollectWeight);
}

}  // namespace bw
