#include "app/worker/public_feed_commands.h"

#include <utility>

#include "client/public_web/market_currency.h"

namespace bw {

void PublicFeedHolder::install(std::unique_ptr<PublicFeedState> feed) {
  drop();
  feed_ = std::move(feed);
}

void PublicFeedHolder::drop() {
  if (!feed_) return;
  // No feed thread outlives the shutdown.
  (void)feed_->shut_down_public_feed();
  feed_.reset();
}

bool PublicFeedHolder::set_connections(bool enabled, std::uint8_t count) {
  if (!running()) return false;
  return feed_->set_public_feed_active(feed_->authority_running(), enabled, enabled ? count : 0) == FeedOutcome::Ok;
}

void PublicFeedHolder::set_currency(std::uint8_t currency) {
  if (!running() || currency > static_cast<std::uint8_t>(MarketCurrency::BCH)) return;
  (void)feed_->set_market_selection(static_cast<MarketCurrency>(currency),
                                    feed_->scheduler().selection_us_regions_only());
}

}  // namespace bw
