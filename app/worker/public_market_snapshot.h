#pragma once
// The public market feed as the worker's snapshot carries it: the feed's
// status, and the current listing records (one per currency and listing,
// one summary per currency, the rigs whose live refresh is pending), least
// recently changed first. Public observations only; they never feed pricing.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/interfaces/worker_snapshot.h"
#include "client/public_feed/public_feed_state.h"

namespace bw {

struct ProfileWorker;
class ProfileHandle;
class PublicFeedControl;

// Listing records kept at most; the least recently changed go first.
inline constexpr std::size_t kMaxPublicListingRecords = kFeedRowsLimit + 16;

// Folds the feed's updates into `records`; true when any record changed.
bool apply_public_feed_updates(std::vector<PublicListingRecord>& records, const std::vector<FeedUpdate>& updates);

// The status of a feed runtime (null: none), carrying `revision` and, without
// a feed, `selected_currency` and the connection choice `shown` holds (the
// profile's saved one, which the summary stores while no feed runs).
PublicFeedStatus describe_public_feed(const PublicFeedState* feed, std::uint64_t revision,
                                      std::uint8_t selected_currency, const PublicFeedStatus& shown);

// The account tick's part of the feed: a holder that starts feeds follows
// the account session's ready-until time first (a feed starts only with an
// open `profile`, whose saved public-connection choice it is given). Then
// the running feed's per-tick step, its updates taken into the held
// snapshot and its status refreshed; marks the snapshot changed when either
// moved. Without a running feed the records received so far stay and the
// status reads disabled.
void publish_public_market(ProfileWorker& worker, PublicFeedControl& feed, ProfileHandle* profile = nullptr);

}  // namespace bw
