/*
 * Turns what the public feed delivers into the market records and feed status of the worker's
 * snapshot. publish_public_market drives a tick: it lets the holder follow the session's
 * readiness, steps the feed, merges its updates into the listings, then describes the feed and
 * compares that with what is shown. The merge keeps the most recently touched records at the end
 * of the vector, which is what the size limit depends on. The snapshot's status is replaced, and
 * the worker's change flag raised for it, only when a compared field differs.
 */
#include "app/worker/public_market_snapshot.h"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/worker/profile_worker.h"
#include "app/worker/public_feed_commands.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/profile_state.h"

namespace bw {
namespace {

std::uint8_t byte_of(MarketCurrency c) { return static_cast<std::uint8_t>(c); }

PublicHashRate rate_of(const HashRate& r) { return {r.amount, static_cast<std::uint8_t>(r.unit)}; }

// Currency and id count together, so the same id listed under another currency stays a separate
// record.
bool is_listing(const PublicListingRecord& r, std::uint8_t currency, const std::string& id) {
  const auto* l = std::get_if<PublicListing>(&r);
  return l != nullptr && l->currency == currency && l->listing_id == id;
}

// Pending records carry no currency: one observation of the rig under whichever currency answers
// them.
bool is_pending(const PublicListingRecord& r, const std::string& rig_id) {
  const auto* p = std::get_if<PublicRefreshPending>(&r);
  return p != nullptr && p->rig_id == rig_id;
}

bool is_summary(const PublicListingRecord& r, std::uint8_t currency) {
  const auto* s = std::get_if<PublicCurrencySummary>(&r);
  return s != nullptr && s->currency == currency;
}

// The remaining records keep their relative order, so the oldest stay at the front, where the size
// limit cuts.
template <typename Match>
void erase_matching(std::vector<PublicListingRecord>& records, Match match) {
  records.erase(std::remove_if(records.begin(), records.end(), match), records.end());
}

// The new body starts with no live updates, so a whole row also discards the patches collected on
// the row before it.
PublicListingBody body_of(const RigListRow& row, const PageTiming& timing) {
  PublicListingBody body;
  body.rig_id = row.rig_id;
  body.advertised = rate_of(row.advertised_hash_rate);
  body.speeds = {rate_of(row.hash_rate_5m), rate_of(row.hash_rate_15m), rate_of(row.hash_rate_30m)};
  body.price = row.price;
  body.price_unit = static_cast<std::uint8_t>(row.price_unit);
  body.min_hours = row.min_hours;
  body.max_hours = row.max_hours;
  body.available = row.rentable;
  body.currency = byte_of(row.currency);
  body.observed_at = timing.received;
  body.stale_at = timing.valid_until;
  return body;
}

// The live change of a row change; none for a change the Market page does
// not show (the region).
std::optional<PublicListingUpdate> update_of(const RowChange& change) {
  // The kind is also the key by which apply_row replaces an earlier update, so two change types
  // sharing a number would erase each other. Only the fields belonging to the kind are filled; the
  // rest keep their defaults.
  PublicListingUpdate u;
  if (const auto* p = std::get_if<PriceChange>(&change)) {
    u.kind = 0;
    u.price = p->price;
  } else if (const auto* a = std::get_if<AdvertisedHashRateChange>(&change)) {
    u.kind = 1;
    u.advertised = rate_of(a->hash_rate);
  } else if (const auto* s = std::get_if<LiveHashRatesChange>(&change)) {
    u.kind = 2;
    u.speeds = {rate_of(s->m5), rate_of(s->m15), rate_of(s->m30)};
  } else if (const auto* h = std::get_if<RentalHoursChange>(&change)) {
    u.kind = 3;
    u.min_hours = h->min_hours;
    u.max_hours = h->max_hours;
  } else if (const auto* r = std::get_if<RentableChange>(&change)) {
    u.kind = 4;
    u.available = r->rentable;
  } else {
    return std::nullopt;
  }
  return u;
}

// Replaces or patches one listing and moves it to the end of the records. Returns false, with the
// records untouched, when there are only changes and no stored body to put them on.
bool apply_row(std::vector<PublicListingRecord>& records, const RigRowUpdate& update) {
  const std::uint8_t currency = byte_of(update.currency);
  auto at = std::find_if(records.begin(), records.end(),
                         [&](const PublicListingRecord& r) { return is_listing(r, currency, update.rig_id); });
  PublicListing listing;
  if (update.row) {
    listing = {update.rig_id, currency, body_of(*update.row, update.timing)};
  } else {
    // Changes to a row never seen whole have nothing to patch.
    if (at == records.end()) return false;
    // Works on a copy; the stored record stays as it is until the patched one is ready to take its
    // place.
    listing = std::get<PublicListing>(*at);
    if (!listing.body) return false;
    PublicListingBody& body = *listing.body;
    // The times move forward even if no change in the list is one that is shown, so a region
    // change alone still renews the listing and counts as a change.
    body.observed_at = update.timing.received;
    body.stale_at = update.timing.valid_until;
    for (const RowChange& change : update.changes) {
      auto u = update_of(change);
      if (!u) continue;
      // Only the last change of each kind is shown, so only it is kept.
      std::erase_if(body.updates, [&](const PublicListingUpdate& old) { return old.kind == u->kind; });
      // The body's own fields keep the values of the last whole row, with the changes listed
      // beside them. If the list holds a price and then hours, a new price leaves hours followed
      // by the new price.
      body.updates.push_back(std::move(*u));
    }
  }
  // This erase must come before the next one, which may shift the elements and leave the iterator
  // invalid.
  if (at != records.end()) records.erase(at);
  // A fresh observation of the rig answers its pending refresh.
  erase_matching(records, [&](const PublicListingRecord& r) { return is_pending(r, update.rig_id); });
  records.emplace_back(std::move(listing));
  return true;
}

}  // namespace

// Applies the updates in the order delivered, so a later one for the same rig wins. The result
// tells whether a record was written, even if its values came out the same.
bool apply_public_feed_updates(std::vector<PublicListingRecord>& records, const std::vector<FeedUpdate>& updates) {
  bool changed = false;
  for (const FeedUpdate& update : updates) {
    if (const auto* row = std::get_if<RigRowUpdate>(&update)) {
      // apply_row stands first in the expression so that it runs even when an earlier update has
      // already set the flag.
      changed = apply_row(records, *row) || changed;
    } else if (const auto* market = std::get_if<MarketPageUpdate>(&update)) {
      const MarketSummary& s = market->summary;
      PublicCurrencySummary summary{byte_of(s.currency), s.available_rigs,    s.rented_rigs,
                                    s.last_price,        s.price_average_20, s.suggested_price,
                                    market->timing.received, market->timing.valid_until,
                                    static_cast<std::uint8_t>(s.price_unit)};
      // At most one summary per currency is kept; the new one goes to the end like a fresh
      // listing.
      erase_matching(records, [&](const PublicListingRecord& r) { return is_summary(r, summary.currency); });
      records.emplace_back(std::move(summary));
      changed = true;
    } else if (const auto* live = std::get_if<LiveRigUpdate>(&update)) {
      // Removing the earlier marker first means repeated live events for one rig leave a single
      // pending record.
      erase_matching(records, [&](const PublicListingRecord& r) { return is_pending(r, live->rig_id); });
      records.emplace_back(PublicRefreshPending{live->rig_id});
      changed = true;
    }
    // Rental histories and status changes carry nothing the records show.
  }
  // Trimmed once after the whole batch, from the front: with three records too many, the three
  // longest untouched go, whatever their type.
  if (records.size() > kMaxPublicListingRecords) {
    records.erase(records.begin(),
                  records.begin() + static_cast<std::ptrdiff_t>(records.size() - kMaxPublicListingRecords));
  }
  return changed;
}

PublicFeedStatus describe_public_feed(const PublicFeedState* feed, std::uint64_t revision,
                                      std::uint8_t selected_currency, const PublicFeedStatus& shown) {
  PublicFeedStatus status;
  status.data_revision = revision;
  status.selected_currency = selected_currency;
  if (feed == nullptr) {
    // The owner's choice is shown before any feed runs, and after one stopped.
    status.connections_configured = shown.connections_configured;
    status.configured_connections = shown.configured_connections;
    return status;
  }
  const PublicFeedScheduler& s = feed->scheduler();
  // Without an error marker the page fields keep their defaults, which clears an issue shown
  // earlier.
  if (const auto& marker = s.error_marker()) {
    status.page_wait_seconds = marker->retry_seconds;
    status.page = marker->page;
    status.page_issue = marker->kind;
    status.page_currency = byte_of(marker->currency);
  }
  status.active_connections = s.in_flight_count();
  status.connection_limit = s.capacity();
  status.selected_currency = byte_of(s.selection_currency());
  status.feed_state = static_cast<std::uint8_t>(s.status());
  status.connections_configured = s.connections_present();
  status.configured_connections = s.connections();
  status.socket_connected = feed->socket_connected();
  return status;
}

namespace {

std::vector<std::string> owned_rig_ids(const WorkerSnapshot& shown) {
  std::vector<std::string> ids;
  ids.reserve(shown.known_rigs.rigs.size());
  for (const KnownRig& rig : shown.known_rigs.rigs) ids.push_back(rig.rig_id);
  return ids;
}

// A feed is started for the open profile only, with its saved choice; a
// profile that cannot be read starts none.
std::optional<FeedStartChoice> start_choice(const WorkerSnapshot& shown, ProfileHandle* profile) {
  // Both ways of returning none make follow_readiness start nothing and leave the mark alone, so
  // the same deadline can be tried again on the next tick.
  if (profile == nullptr) return std::nullopt;
  auto state = profile->read_profile_snapshot();
  if (!state) return std::nullopt;
  return FeedStartChoice{shown.market_display_currency, state->snapshot.document.presentation.public_connections};
}

}  // namespace

void publish_public_market(ProfileWorker& worker, PublicFeedControl& control, ProfileHandle* profile) {
  WorkerSnapshot& shown = worker.snapshot;
  auto* holder = control.holder();
  std::optional<AccountFeedReadiness> readiness;
  if (holder != nullptr && holder->starts_feeds()) {
    readiness = probe_feed_readiness(worker.shared_status, holder->clock().unix_seconds());
    if (holder->follow_readiness(*readiness, [&] { return start_choice(shown, profile); })) {
      worker.published_state_changed = true;
    }
  }
  // Fetched only after the upkeep, which may have retired or replaced the feed; an earlier pointer
  // could dangle.
  PublicFeedState* feed = holder != nullptr && holder->running() ? holder->feed() : nullptr;
  std::uint64_t revision = shown.public_feed.data_revision;
  // The feed's per-tick step: what its threads delivered reaches the
  // scheduler, and the next fetches start.
  if (feed != nullptr) holder->step(owned_rig_ids(shown));
  // A step that fails switches the feed off but does not destroy it, so the pointer stays valid
  // and deliveries already made are still taken. The revision rises by one per call, however many
  // updates came.
  if (feed != nullptr && apply_public_feed_updates(shown.public_listings, feed->take_public_feed_updates())) {
    ++revision;
  }
  // Running is asked again because the step may have switched the feed off; the status then keeps
  // the owner's connection choice and drops the live figures.
  PublicFeedStatus status = describe_public_feed(holder != nullptr && holder->running() ? feed : nullptr, revision,
                                                 shown.market_display_currency, shown.public_feed);
  // A thread failure is looked at first, so it is shown even while the session is also lapsed or
  // missing.
  if (holder != nullptr && !holder->running() && holder->stopped_by_thread_failure()) {
    status.feed_state = kFeedStateStoppedByFailure;
  } else if (holder != nullptr && !holder->running() && readiness && profile != nullptr) {
    // Not switched off: the feed waits for the session's next check-in
    // (its grant lapsed, or a session is being checked in), or, with keys
    // saved and no session at all, for the owner's sign-in.
    if (readiness->readiness == FeedReadiness::Lapsed ||
        (readiness->readiness == FeedReadiness::NotVerified && readiness->session)) {
      status.feed_state = kFeedStatePausedForSession;
    } else if (readiness->readiness == FeedReadiness::NotVerified && shown.credentials_configured) {
      status.feed_state = kFeedStatePausedForSignIn;
    }
  }
  const PublicFeedStatus& was = shown.public_feed;
  const auto fields = [](const PublicFeedStatus& s) {
    return std::tie(s.page_wait_seconds, s.page, s.page_issue, s.page_currency, s.active_connections,
                    s.data_revision, s.connection_limit, s.selected_currency, s.feed_state,
                    s.connections_configured, s.configured_connections, s.socket_connected);
  };
  // The revision is among the compared fields, so a changed listing alone, say revision 7 becoming
  // 8, is enough to publish. Otherwise the flag is left as it was, since an earlier step may have
  // raised it.
  if (fields(status) != fields(was)) {
    shown.public_feed = status;
    worker.published_state_changed = true;
  }
}

}  // namespace bw
