#pragma once
// The public feed's egress budget on the provider nonce store: each public
// request reserves one anonymous unit, shared with every other process of
// the profile, and a rate-limited public reply records its back-off there.

#include <memory>
#include <string_view>

#include "client/public_feed/public_egress.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/profile_error.h"

namespace bw {

// How a reservation's result reads to the feed: granted, wait (seconds),
// busy store, or any other failure.
EgressAnswer egress_answer_of(const ProfileStatus& status);

// The anonymous handle (no credential key) of the existing store at
// `path`, behind the feed's interface.
ProfileResult<std::unique_ptr<PublicEgressBudget>> open_public_egress(
    std::string_view path, const NonceStoreServices& services = {});

}  // namespace bw
