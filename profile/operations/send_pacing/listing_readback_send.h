#pragma once
// The read-back of a listing write whose outcome is recorded or unknown: one
// reservation bound to the execution, the nonce its provider claim recorded
// and the body digest of its authority, claimed at once. It sends nothing
// that could change the listing.

#include <cstdint>
#include <string_view>
#include <vector>

#include "profile/nonce_store/nonce_store_services.h"
#include "profile/nonce_store/store_locks.h"
#include "profile/open_profile/credentials/profile_secrets.h"

namespace bw {

struct ListingReadbackSend {
  std::vector<std::int64_t> nonces;
  StoreLocks locks;  // released by the sender after the read-back
};

// Binding unless the execution is a listing one in state 4, 5, 6 or 12 with
// a provider claim made with the selected key; the store's kinds
// (ProviderWait, ProviderReservationExpired) otherwise.
StorageResult<ListingReadbackSend> reserve_listing_dispatch(ProfileHandle& handle, std::string_view store_path,
                                                          std::string_view execution_id,
                                                          const CredentialReader& credentials,
                                                          const NonceStoreServices& services = {});

}  // namespace bw
