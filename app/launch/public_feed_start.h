#pragma once
// The public market feed as the application starts it: the endpoints of
// public_feed_endpoints.h, paced by the anonymous egress budget of the
// admitted storage's provider nonce store. The account tick starts a feed
// with this once the account session grants a ready-until time.

#include <string>

#include "app/worker/public_feed_commands.h"
#include "app/launch/public_feed_endpoints.h"

namespace bw {

// Each start opens the nonce store at `nonce_store_path` anonymously for the
// new runtime; a store that cannot be opened starts no feed. `clock` (null:
// the system clocks) must outlive every feed started.
PublicFeedStarter make_public_feed_starter(PublicFeedEndpoints endpoints, std::string nonce_store_path,
                                           const Clock* clock = nullptr);

}  // namespace bw
