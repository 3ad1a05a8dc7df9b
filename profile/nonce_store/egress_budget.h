#pragma once
// The public egress budget, shared by every process of one store: requests
// without an API key reserve one unit of it each. Rate-limit back-offs are
// recorded in the store so that every process honours them.

#include <cstdint>

#include "profile/profile_error.h"

namespace bw {

struct NonceStore;  // taken by reference only (nonce_store.h)

// Anonymous handle only (Binding otherwise). ProviderWait (at least 1 s)
// while the budget is used up or a back-off runs.
ProfileStatus reserve_anonymous_egress(NonceStore& store);
// 1 to 86400 seconds on the anonymous handle; stored at most 3600 and never
// below what is stored.
ProfileStatus record_anonymous_backoff(NonceStore& store, std::uint64_t seconds);
// The key's back-off, held between 60 and 3600 seconds; never shortened.
ProfileStatus record_provider_backoff(NonceStore& store, std::uint64_t seconds);

}  // namespace bw
