// The owner's public feed choices on the feed the account services hold.

#include "app/worker/public_feed_settings.h"

#include "app/worker/profile_account_services.h"

namespace bw {

bool PublicFeedSettings::public_feed_running() const { return services_.feed_->running(); }

void PublicFeedSettings::drop_public_feed() {
  services_.feed_refresh_.reset();
  services_.feed_->drop();
  services_.parts_.fallback.feed->drop_public_feed();
}

bool PublicFeedSettings::set_public_feed_active(bool enabled, std::uint8_t count) {
  return services_.feed_->set_connections(enabled, count);
}

void PublicFeedSettings::set_public_feed_currency(std::uint8_t currency) { services_.feed_->set_currency(currency); }

}  // namespace bw
