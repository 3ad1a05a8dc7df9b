/*
 * Checks the listings and contracts of a context document member by member and stops at the first
 * refusal, answering only yes or no. The exported functions loop over their vectors, so an empty
 * vector passes. Contracts are matched against the listings of the same document, but those
 * listings are not checked on that path, so a caller that needs both rules must call both
 * functions.
 */
#include "core/context/context_records_check.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context/context_failure.h"
#include "core/protocol/sensitive_text.h"
#include "core/protocol/value_formats.h"

namespace bw {
namespace {

constexpr std::uint32_t kOneDay = 86'400;
constexpr std::size_t kMaxListingPrices = 16;
constexpr std::size_t kMaxListingNameChars = 128;

// 2 to 12 bytes of A-Z and 0-9, the first a letter.
bool is_currency_code(std::string_view text) {
  // The size test comes first because text[0] may only be read when a byte exists. "BTC" passes,
  // while "B", "btc" and "1AB" fail.
  if (text.size() < 2 || text.size() > 12 || text[0] < 'A' || text[0] > 'Z') return false;
  for (const char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

bool is_positive_capacity(const Capacity& capacity) {
  return is_canonical_decimal(capacity.amount, true) && is_upper_hash_unit(capacity.unit);
}

// Position of a measurement window, or nothing for an unknown one.
std::optional<std::size_t> window_rank(std::string_view window) {
  // The index is the rank, so the array order is the accepted order of measurements.
  constexpr std::array<std::string_view, 3> kWindows = {"last_5min", "last_15min", "last_30min"};
  for (std::size_t i = 0; i < kWindows.size(); ++i) {
    if (window == kWindows[i]) return i;
  }
  return std::nullopt;
}

bool is_listing_valid(const Listing& l) {
  // Ranks are gathered in document order and judged further down. Windows of 5 and 30 minutes give
  // 0, 2 and pass; 15 before 5 gives 1, 0 and fails.
  std::vector<std::uint64_t> ranks;
  for (const auto& m : l.measured) {
    const auto rank = window_rank(m.window);
    if (!rank) return false;
    ranks.push_back(*rank);
  }
  if (!is_positive_u64_text(l.rig_id)) return false;
  if (!is_safe_free_text(l.name, kMaxListingNameChars)) return false;
  for (const std::string* code : {&l.algorithm, &l.region, &l.status, &l.available_status}) {
    if (!is_safe_context_label(*code)) return false;
  }
  if (!is_positive_capacity(l.advertised)) return false;
  for (const auto& m : l.measured) {
    // Unlike the advertised capacity, a measured amount may be zero.
    if (!is_canonical_decimal(m.capacity.amount, false) || !is_upper_hash_unit(m.capacity.unit)) {
      return false;
    }
  }
  // Each window at most once, in the order 5, 15, 30 minutes.
  if (!is_strictly_increasing(std::move(ranks))) return false;
  if (!is_upper_hash_unit(l.rate_unit)) return false;
  if (l.period_seconds != kOneDay) return false;
  if (l.prices.empty() || l.prices.size() > kMaxListingPrices) return false;
  if (!all_listing_prices_valid(l.prices)) return false;
  // Strict order also refuses a second price in the same currency.
  if (!is_strictly_ascending(l.prices, [](const CurrencyPrice& p) -> const std::string& {
        return p.currency;
      })) {
    return false;
  }
  // The comparison runs last, so it only sees two texts already accepted as decimals.
  return is_canonical_decimal(l.minimum_hours, true) && is_canonical_decimal(l.maximum_hours, true) &&
         decimal_at_most(l.minimum_hours, l.maximum_hours);
}

bool is_contract_valid(const Contract& c, const ContextData& context) {
  if (!is_positive_u64_text(c.rental_id) || !is_positive_u64_text(c.rig_id)) return false;
  if (!is_safe_context_label(c.algorithm)) return false;
  if (!is_positive_capacity(c.advertised)) return false;
  if (!is_currency_code(c.currency)) return false;
  if (!is_canonical_decimal(c.price, true) || !is_canonical_decimal(c.original_price, true) ||
      !is_canonical_decimal(c.paid, false)) {
    return false;
  }
  if (!is_upper_hash_unit(c.rate_unit)) return false;
  // The original unit only has to be a label, not an upper-case hash unit like rate_unit.
  if (c.original_rate_unit && !is_safe_context_label(*c.original_rate_unit)) return false;
  if (c.period_seconds != kOneDay) return false;
  // Bounding ends_at bounds starts_at too, since it is smaller.
  if (c.starts_at >= c.ends_at || c.ends_at > kMaxProtocolTime) return false;
  if (!is_canonical_decimal(c.length_hours, true) || !is_canonical_decimal(c.extended_hours, false)) {
    return false;
  }
  // One listing must match both rig and algorithm; with no listings, no contract passes.
  for (const Listing& l : context.listings) {
    if (l.rig_id == c.rig_id && l.algorithm == c.algorithm) return true;
  }
  return false;
}

}  // namespace

bool all_listing_prices_valid(const std::vector<CurrencyPrice>& prices) {
  for (const CurrencyPrice& p : prices) {
    if (!is_currency_code(p.currency)) return false;
    // A disabled price may be zero, an enabled one may not.
    if (!is_canonical_decimal(p.price, p.enabled)) return false;
    if (p.modifier) {
      // The view drops the sign without changing the record, and the empty test must precede
      // front().
      std::string_view m = *p.modifier;
      if (!m.empty() && m.front() == '-') m.remove_prefix(1);
      if (!is_canonical_decimal(m, false)) return false;
    }
  }
  return true;
}

bool all_context_listings_valid(const std::vector<Listing>& listings) {
  for (const Listing& l : listings) {
    if (!is_listing_valid(l)) return false;
  }
  return true;
}

bool all_context_contracts_valid(const std::vector<Contract>& contracts,
                                 const ContextData& context) {
  for (const Contract& c : contracts) {
    if (!is_contract_valid(c, context)) return false;
  }
  return true;
}

}  // namespace bw
