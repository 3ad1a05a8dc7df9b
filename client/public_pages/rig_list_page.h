#pragma once
// One page of the public rig list: up to 25 rentable rigs of one currency
// with their region, hash rates, price and rental-hour limits, and the
// page's own record counts. Taken whole or refused, so the feed never keeps
// a half-read page.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/public_pages/page_parse_error.h"
#include "client/public_pages/page_values.h"
#include "core/listing/market_currency.h"

namespace bw {

inline constexpr std::uint16_t kMaxRigListPage = 40;
inline constexpr std::uint32_t kRigListRowsPerPage = 25;
inline constexpr std::uint32_t kMaxRigListRecords = 1000;
inline constexpr std::uint32_t kMaxRentalHours = 8760;

struct RigListRow {
  std::string rig_id;  // 1 to 18 digits, no leading zero
  std::string region;  // 1 to 24 bytes of a-z and '-'
  HashRate advertised_hash_rate;
  HashRate hash_rate_5m;
  HashRate hash_rate_15m;
  HashRate hash_rate_30m;
  std::string price;  // canonical decimal, currency per PH per day
  std::uint32_t min_hours = 0;
  std::uint32_t max_hours = 0;
  bool rentable = true;
  MarketCurrency currency = MarketCurrency::BTC;
  HashRateUnit price_unit = HashRateUnit::P;
  friend bool operator==(const RigListRow&, const RigListRow&) = default;
};

struct RigListPage {
  std::vector<RigListRow> rows;
  std::uint32_t first_record = 0;
  std::uint32_t last_record = 0;
  std::uint32_t total_records = 0;
  std::uint32_t rented_excluded = 0;
  std::uint16_t page = 1;
  friend bool operator==(const RigListPage&, const RigListPage&) = default;
};

// A market with no rentable rig shows the record line "of 0" on page 1;
// that page is a valid empty list.
PageResult<RigListPage> parse_rig_list_page(std::string_view body, MarketCurrency currency,
                                            std::uint16_t page);

}  // namespace bw
