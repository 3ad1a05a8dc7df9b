// The owner's public feed choices on the feed the account services hold, and
// the running feed's step in the tick.

#include "app/worker/public_feed_settings.h"

#include <tuple>

#include "app/worker/handle_profile.h"
#include "app/worker/open_account_session.h"
#include "app/worker/public_market_snapshot.h"

namespace bw {

namespace {

// What a poll of the running feed changes in the held snapshot.
auto shown_feed_fields(const PublicFeedStatus& s) {
  return std::tie(s.page_wait_seconds, s.page, s.page_issue, s.page_currency, s.active_connections, s.data_revision,
                  s.connection_limit, s.selected_currency, s.feed_state, s.connections_configured,
                  s.configured_connections, s.socket_connected);
}

// Takes what the running feed's threads delivered into the snapshot without
// starting a fetch; a feed that cannot drain is switched off.
void poll_public_feed(ProfileWorker& worker, PublicFeedHolder& holder) {
  PublicFeedState& feed = *holder.feed();
  WorkerSnapshot& shown = worker.snapshot;
  if (feed.drain_public_feed() != FeedOutcome::Ok) {
    (void)feed.set_public_feed_active(false, feed.scheduler().connections_present(), feed.scheduler().connections());
  }
  std::uint64_t revision = shown.public_feed.data_revision;
  if (apply_public_feed_updates(shown.public_listings, feed.take_public_feed_updates())) ++revision;
  const PublicFeedStatus status = describe_public_feed(holder.running() ? &feed : nullptr, revision,
                                                       shown.market_display_currency, shown.public_feed);
  if (shown_feed_fields(status) != shown_feed_fields(shown.public_feed)) {
    shown.public_feed = status;
    worker.published_state_changed = true;
  }
}

}  // namespace

bool PublicFeedSettings::public_feed_running() const { return feed_->running(); }

void PublicFeedSettings::drop_public_feed() {
  feed_refresh_.reset();
  feed_->drop();
  fallback_.drop_public_feed();
}

bool PublicFeedSettings::set_public_feed_active(bool enabled, std::uint8_t count) {
  return feed_->set_connections(enabled, count);
}

void PublicFeedSettings::set_public_feed_currency(std::uint8_t currency) { feed_->set_currency(currency); }

StorageStatus PublicFeedSettings::step(ProfileWorker& worker, HandleProfile& held, bool account_work,
                                       std::chrono::nanoseconds now, const std::function<StorageStatus()>& refresh) {
  auto* holder = feed_->holder();
  const auto running_feed = [holder]() -> PublicFeedState* {
    return holder != nullptr && holder->running() ? holder->feed() : nullptr;
  };
  if (account_work && running_feed() != nullptr) {
    // The account's own requests go first: the feed keeps its deadline
    // (extended or retired, never started anew) and only its deliveries
    // are taken.
    if (holder->starts_feeds() && !session_.runtime().preparation_deadline) {
      const AccountFeedReadiness readiness =
          probe_feed_readiness(worker.shared_status, holder->clock().unix_seconds());
      if (holder->follow_readiness(readiness, [] { return std::optional<FeedStartChoice>(); })) {
        worker.published_state_changed = true;
      }
    }
    if (running_feed() != nullptr) poll_public_feed(worker, *holder);
  } else {
    publish_public_market(worker, *feed_, &held.handle());
    PublicFeedState* feed = running_feed();
    if (!account_work && feed != nullptr && !feed_refresh_ && feed->is_market_refresh_due()) {
      feed_refresh_ = FeedRefresh{now + std::chrono::seconds(1), reinterpret_cast<std::uintptr_t>(feed),
                                  feed->deadline()};
    }
  }
  if (!feed_refresh_due(now)) return Ok<StorageError>();
  const FeedRefresh asked = *feed_refresh_;
  feed_refresh_.reset();
  PublicFeedState* feed = running_feed();
  // A feed retired, replaced or extended since it asked drops its request;
  // the refresh holds the feed's authority while it reads.
  if (feed == nullptr || reinterpret_cast<std::uintptr_t>(feed) != asked.feed || feed->deadline() != asked.deadline ||
      !feed->hold_authority_for_refresh()) {
    return Ok<StorageError>();
  }
  StorageStatus refreshed = refresh();
  feed->release_authority_after_refresh();
  return refreshed;
}

}  // namespace bw
