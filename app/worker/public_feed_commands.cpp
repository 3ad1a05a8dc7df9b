/*
 * Holds at most one public feed and decides from the account session's ready-until time whether it
 * is kept, extended, replaced or shut down. Each upkeep passes the probed readiness to
 * follow_readiness, and step then works on whatever feed is still running. Both rely on mark_, the
 * highest deadline used so far: retiring a feed keeps the mark, while drop clears it.
 */
#include "app/worker/public_feed_commands.h"

#include <algorithm>
#include <utility>

#include "app/interfaces/shared_status_cell.h"
#include "core/listing/market_currency.h"

namespace bw {

AccountFeedReadiness probe_feed_readiness(const std::shared_ptr<SharedStatusCell>& cell,
                                          std::optional<std::uint64_t> unix_now) {
  if (!cell) return {};
  std::optional<std::uint64_t> ready_until;
  bool session = false;
  // Both fields are copied in one update so that they belong to the same moment; the clock is
  // compared afterwards, outside the callback.
  if (!cell->update([&](SharedStatus& s) {
        ready_until = s.account_ready_until;
        session = s.account_session;
      })) {
    return {FeedReadiness::Unavailable, 0, false};
  }
  if (!ready_until) return {FeedReadiness::NotVerified, 0, session};
  // The deadline itself already counts as reached: with ready_until 1000, a clock at 999 is
  // Verified and at 1000 Lapsed. An unreadable clock is treated the same as a late one.
  if (!unix_now || *unix_now >= *ready_until) return {FeedReadiness::Lapsed, *ready_until, session};
  return {FeedReadiness::Verified, *ready_until, session};
}

void PublicFeedHolder::install(std::unique_ptr<PublicFeedState> feed) {
  drop();
  feed_ = std::move(feed);
}

void PublicFeedHolder::drop() {
  mark_.reset();
  failed_ = false;
  if (!feed_) return;
  // No feed thread outlives the shutdown.
  (void)feed_->shut_down_public_feed();
  feed_.reset();
}

void PublicFeedHolder::retire() {
  if (!feed_) return;
  // Deadline and failure flag are read first, because the feed that holds them is gone after the
  // reset.
  raise_mark(feed_->deadline());
  failed_ = feed_->thread_failed();
  (void)feed_->set_public_feed_active(false, feed_->scheduler().connections_present(),
                                      feed_->scheduler().connections());
  (void)feed_->shut_down_public_feed();
  feed_.reset();
}

void PublicFeedHolder::raise_mark(std::uint64_t deadline) { mark_ = std::max(mark_.value_or(0), deadline); }

bool PublicFeedHolder::set_connections(bool enabled, std::uint8_t count) {
  if (!running()) return false;
  return feed_->set_public_feed_active(feed_->authority_running(), enabled, enabled ? count : 0) == FeedOutcome::Ok;
}

void PublicFeedHolder::set_currency(std::uint8_t currency) {
  // The range is checked before the cast, so a byte above BCH never becomes a MarketCurrency.
  // Unlike here, start lowers such a byte to BCH.
  if (!running() || currency > static_cast<std::uint8_t>(MarketCurrency::BCH)) return;
  (void)feed_->set_market_selection(static_cast<MarketCurrency>(currency),
                                    feed_->scheduler().selection_us_regions_only());
}

bool PublicFeedHolder::start(std::uint64_t deadline, const FeedStartChoice& choice) {
  // Whatever the outcome, this deadline has been used: a feed that cannot
  // be built now is tried again with the next deadline the session grants,
  // not on every tick.
  raise_mark(deadline);
  auto built = starter_(deadline);
  if (!built) return false;
  std::unique_ptr<PublicFeedState> feed = std::move(*built);
  const auto currency = static_cast<MarketCurrency>(std::min<std::uint8_t>(
      choice.currency, static_cast<std::uint8_t>(MarketCurrency::BCH)));
  if (feed->set_market_selection(currency, true) != FeedOutcome::Ok ||
      feed->set_public_feed_active(true, choice.connections.has_value(), choice.connections.value_or(0)) !=
          FeedOutcome::Ok) {
    return false;  // the runtime shuts itself down as it is dropped
  }
  feed_ = std::move(feed);
  failed_ = false;
  return true;
}

bool PublicFeedHolder::follow_readiness(const AccountFeedReadiness& readiness,
                                        const std::function<std::optional<FeedStartChoice>()>& choice) {
  if (!starter_) return false;
  bool changed = false;
  switch (readiness.readiness) {
    case FeedReadiness::Verified: {
      const std::uint64_t v = readiness.ready_until;
      // With a feed running at 1000, a grant of 1000 changes nothing and 1600 tries to extend it.
      // A grant of 800 retires it, which leaves the mark at 1000, so no new feed starts and the
      // answer is still true.
      if (running() && feed_->deadline() == v) return false;
      if (running() && feed_->deadline() < v && feed_->extend_public_feed_deadline(v) == FeedOutcome::Ok) {
        raise_mark(v);
        return true;
      }
      if (feed_) {
        retire();
        changed = true;
      }
      if (mark_ && v <= *mark_) return changed;
      const std::optional<FeedStartChoice> start_choice = choice ? choice() : std::nullopt;
      if (!start_choice) return changed;
      return start(v, *start_choice) || changed;
    }
    case FeedReadiness::Lapsed:
      // The mark rises even when no feed is held, so a clock that later steps back cannot start a
      // feed for this deadline.
      raise_mark(readiness.ready_until);
      if (feed_ && feed_->deadline() == readiness.ready_until) feed_->expire_public_feed();
      break;
    case FeedReadiness::Unavailable:
      if (feed_) feed_->expire_public_feed();
      break;
    case FeedReadiness::NotVerified:
      break;
  }
  if (!feed_) return false;
  retire();
  return true;
}

void PublicFeedHolder::step(const std::vector<std::string>& owned_rig_ids) {
  if (!running()) return;
  (void)feed_->set_feed_owned_rigs(owned_rig_ids);
  // Switching off keeps the connection choice and the feed object; the deadline is remembered when
  // the next upkeep retires it.
  if (feed_->start_public_feed_threads() != FeedOutcome::Ok) {
    (void)feed_->set_public_feed_active(false, feed_->scheduler().connections_present(),
                                        feed_->scheduler().connections());
  }
}

}  // namespace bw
