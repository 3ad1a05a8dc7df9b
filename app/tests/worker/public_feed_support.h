#pragma once
// What the feed holder's tests read of its private state.

#include <cstdint>
#include <optional>

#include "app/worker/public_feed_commands.h"

namespace bw {

class PublicFeedHolderTestPeer {
 public:
  // The largest deadline a feed was started, extended or retired with.
  static std::optional<std::uint64_t> deadline_mark(const PublicFeedHolder& holder) { return holder.mark_; }
};

}  // namespace bw
