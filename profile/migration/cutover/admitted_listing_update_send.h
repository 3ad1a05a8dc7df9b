#pragma once
// The Apply road's listing send inside the admission bracket of the handle's
// kind: a refusal of this send after its profile read keeps the handle, and
// a failing admission after the reservation drops the reservation (both
// named mutexes) before the caller could send with it.

#include <cstdint>

#include "profile/nonce_store/nonce_store_services.h"
#include "profile/open_profile/credentials/profile_secrets.h"
#include "profile/operations/send_pacing/listing_update_send.h"

namespace bw {

// `stop` as reserve_listing_update_send takes it: a stop met after the
// profile was verified keeps the handle.
StorageResult<ListingUpdateSend> reserve_admitted_listing_update_send(
    ProfileHandle& handle, std::uint64_t expected_generation, const DispatchReference& reference,
    const ListingDispatchClaim& claim, std::uint64_t now, const CredentialReader& credentials,
    const NonceStoreServices& services = {}, const CancelFlag* stop = nullptr);

}  // namespace bw
