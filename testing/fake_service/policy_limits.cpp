#include "testing/fake_service/policy_limits.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "core/pricing/price_movement.h"
#include "testing/fake_service/request_members.h"
#include "testing/price_change.h"

namespace bw::testing {
namespace {

constexpr Fixed18 kUnitsPerOne = static_cast<Fixed18>(1'000'000'000'000ULL);
constexpr std::uint64_t kDaySeconds = 86'400;

std::string ascii_upper(std::string value) {
  for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return value;
}

PriceWindow held(std::string reason) {
  PriceWindow window;
  window.hold = std::move(reason);
  return window;
}

std::optional<std::string> listed_price(const Json& listing, const std::string& currency) {
  const Json& prices = member(listing, "prices");
  if (!prices.is_array()) return std::nullopt;
  for (const Json& price : prices) {
    if (text(price, "currency") == currency) return text(price, "price");
  }
  return std::nullopt;
}

// USD a listing day of one coin of the listed rate, in units of 10^-12:
// the advertised capacity (in the rate's unit) times the coin's rate.
std::optional<Fixed18> usd_day_of_one_coin(const Json& listing, std::string_view usd_per_coin) {
  const Json& advertised = member(listing, "advertised");
  if (ascii_upper(text(advertised, "unit")) != ascii_upper(text(listing, "rate_unit"))) return std::nullopt;
  if (member(listing, "period_seconds") != Json(kDaySeconds)) return std::nullopt;
  auto capacity = price_units(text(advertised, "amount"));
  auto rate = price_units(usd_per_coin);
  if (!capacity || !rate || *capacity == 0 || *rate == 0) return std::nullopt;
  const Fixed18 usd = *capacity * *rate / kUnitsPerOne;
  if (usd == 0) return std::nullopt;
  return usd;
}

void narrow(PriceWindow& window, Fixed18 lower, Fixed18 upper) {
  window.lower = std::max(window.lower, lower);
  window.upper = std::min(window.upper, upper);
}

// The prices within `change` of the listed one.
void narrow_around_listed(PriceWindow& window, Fixed18 change) {
  narrow(window, window.listed > change ? window.listed - change : 0, window.listed + change);
}

}  // namespace

void SettledPriceChanges::record(SettledPriceChange change) {
  std::lock_guard<std::mutex> lock(mutex_);
  changes_.push_back(std::move(change));
}

std::vector<SettledPriceChange> SettledPriceChanges::of(const std::string& rig_id, const std::string& currency) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SettledPriceChange> out;
  for (const SettledPriceChange& change : changes_) {
    if (change.rig_id == rig_id && change.currency == currency) out.push_back(change);
  }
  return out;
}

PriceWindow policy_window(const PolicyLimits& limits, const Json& policy, const Json& listing,
                          const std::string& currency, std::uint64_t now) {
  const auto listed_text = listed_price(listing, currency);
  const auto listed = listed_text ? price_units(*listed_text) : std::nullopt;
  if (!listed) return held("market_incompatible");
  PriceWindow window;
  window.listed = *listed;
  window.lower = 0;
  window.upper = kUnitsPerOne * kUnitsPerOne - 1;

  const std::vector<SettledPriceChange> settled = limits.settled->of(text(listing, "rig_id"), currency);
  // The cooldown runs from the last settled change.
  const Json& cooldown = member(policy, "cooldown_seconds");
  if (cooldown.is_number_unsigned() && !settled.empty()) {
    std::uint64_t last = 0;
    for (const SettledPriceChange& change : settled) last = std::max(last, change.at);
    if (now < last + cooldown.get<std::uint64_t>()) return held("local_cooldown");
  }

  // The owner's USD/day bounds, as prices of the listed rate.
  std::optional<std::pair<Fixed18, Fixed18>> bounds;
  if (!limits.usd_per_coin.empty()) {
    const auto rate = limits.usd_per_coin.find(currency);
    if (rate == limits.usd_per_coin.end()) return held("pricing_typed_fx_unavailable");
    const auto usd_of_coin = usd_day_of_one_coin(listing, rate->second);
    const auto minimum = price_units(text(policy, "minimum_usd_day"));
    const auto maximum = price_units(text(policy, "maximum_usd_day"));
    if (!usd_of_coin) return held("market_incompatible");
    if (!minimum || !maximum) return held("empty_feasible_interval");
    // Lowest price at or above the minimum, highest at or below the maximum.
    const Fixed18 scaled_minimum = *minimum * kUnitsPerOne;
    bounds.emplace(scaled_minimum / *usd_of_coin + (scaled_minimum % *usd_of_coin != 0 ? 1 : 0),
                   *maximum * kUnitsPerOne / *usd_of_coin);
  }

  const auto step = capped_change(window.listed, text(policy, "max_step_percent"));
  if (!step) return held("empty_feasible_interval");
  narrow_around_listed(window, *step);

  // The rolling 24 hours: what earlier changes used of the daily cap.
  const Json& daily = member(policy, "daily_movement_percent");
  if (daily.is_string()) {
    const auto cap = price_units(daily.get<std::string>());
    if (!cap) return held("empty_feasible_interval");
    Fixed18 used = 0;
    for (const SettledPriceChange& change : settled) {
      if (change.at + kDaySeconds <= now) continue;
      const auto from = price_units(change.from);
      const auto to = price_units(change.to);
      const auto percent = from && to ? change_percent_units(*from, *to) : std::nullopt;
      if (percent) used += *percent;
    }
    if (used >= *cap) return held("pricing_owner_usd_movement_exhausted");
    const auto left = capped_change(window.listed, price_units_text(*cap - used));
    if (!left) return held("pricing_owner_usd_movement_exhausted");
    narrow_around_listed(window, *left);
  }

  // A listing beyond a bound that one write cannot reach may take any price
  // the caps allow that moves it toward the bound (the nearest is chosen);
  // only when they allow no move at all is the price held.
  if (bounds) {
    if (bounds->second < window.lower && window.lower < window.listed) {
      window.upper = window.listed - 1;
      window.toward = TowardBound::Down;
    } else if (bounds->first > window.upper && window.upper > window.listed) {
      window.lower = window.listed + 1;
      window.toward = TowardBound::Up;
    } else {
      narrow(window, bounds->first, bounds->second);
    }
  }

  if (window.lower > window.upper) return held("empty_feasible_interval");
  return window;
}

PriceWindow common_window(const PriceWindow& a, const PriceWindow& b) {
  if (!a.hold.empty()) return a;
  if (!b.hold.empty()) return b;
  PriceWindow window = a;
  narrow(window, b.lower, b.upper);
  if (window.lower > window.upper) return held("empty_feasible_interval");
  // Members pulled opposite ways share no nearest price: the proposal
  // decides within what they share.
  if (window.toward == TowardBound::None) {
    window.toward = b.toward;
  } else if (b.toward != TowardBound::None && b.toward != window.toward) {
    window.toward = TowardBound::None;
  }
  return window;
}

std::optional<std::string> price_within(const PriceWindow& window, const std::string& proposed, std::string& hold) {
  hold = window.hold;
  if (!hold.empty()) return std::nullopt;
  const auto wanted = price_units(proposed);
  if (!wanted) {
    hold = "native_precision_hold";
    return std::nullopt;
  }
  Fixed18 price = std::clamp(*wanted, window.lower, window.upper);
  if (window.toward == TowardBound::Down) price = window.lower;
  if (window.toward == TowardBound::Up) price = window.upper;
  // Nothing to write: the listing already holds the price.
  if (price == window.listed) {
    hold = "local_hysteresis";
    return std::nullopt;
  }
  return price_units_text(price);
}

Json issued_listing(const FakeService& service, const std::string& context_id, const std::string& rig_id) {
  Json latest;
  for (const ServiceLogEntry& entry : service.accepted("provider_context_collect")) {
    const auto recorded = service.recorded_reply("provider_context_collect", entry.request_id);
    if (!recorded) continue;
    const Json reply = Json::parse(*recorded, nullptr, false);
    if (reply.is_discarded()) continue;
    const Json& listings = member(member(reply, "context"), "listings");
    if (!listings.is_array()) continue;
    for (const Json& listing : listings) {
      if (text(listing, "rig_id") != rig_id) continue;
      if (text(reply, "context_id") == context_id) return listing;
      latest = listing;
    }
  }
  return latest;
}

}  // namespace bw::testing
