#pragma once
// What the public feed fetches and what comes back: the request of one
// public page, its parsed page, and the failure of a fetch.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "client/public_pages/market_cards.h"
#include "client/public_pages/rental_history_page.h"
#include "client/public_pages/rig_list_page.h"
#include "core/listing/market_currency.h"

namespace bw {

struct MarketPageRequest {
  MarketCurrency currency = MarketCurrency::BTC;
  auto operator<=>(const MarketPageRequest&) const = default;
};

struct ListPageRequest {
  std::uint16_t page = 1;  // 1 to 40
  MarketCurrency currency = MarketCurrency::BTC;
  bool us_regions_only = true;
  auto operator<=>(const ListPageRequest&) const = default;
};

struct RentalHistoryRequest {
  std::string rig_id;
  std::uint32_t start = 0;  // 0, 25, 50 or 75
  auto operator<=>(const RentalHistoryRequest&) const = default;
};

// Ordered by kind (market pages, list pages, rental histories), then by
// their members in order.
using PublicRequest = std::variant<MarketPageRequest, ListPageRequest, RentalHistoryRequest>;

enum class PublicRequestKind : std::uint8_t { MarketPage = 0, ListPage = 1, RentalHistory = 2 };

inline PublicRequestKind kind_of(const PublicRequest& r) {
  return static_cast<PublicRequestKind>(r.index());
}

using PublicPage = std::variant<MarketSummary, RigListPage, RentalHistoryPage>;

enum class PublicFetchErrorKind : std::uint8_t {
  InvalidResponse = 0,
  Unavailable = 1,
  RateLimited = 2,
  RedirectRejected = 3,
  SchemaRejected = 4,
  Cancelled = 5,
  LocalPacing = 6,
};

struct PublicFetchError {
  PublicFetchErrorKind kind = PublicFetchErrorKind::Unavailable;
  std::uint64_t retry_seconds = 0;                       // RateLimited: the delay asked for
  PageParseError parse_error = PageParseError::Structure;  // SchemaRejected: the reader's code
};

}  // namespace bw
