#pragma once
// The public rental history of one rig: one window of up to 25 past
// rentals. The record only; its reader is separate.

#include <cstdint>
#include <string>
#include <vector>

#include "core/listing/market_currency.h"

namespace bw {

// The marketplace's displayed time, kept without a time zone.
struct RentalTime {
  std::uint16_t year = 2000;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  friend bool operator==(const RentalTime&, const RentalTime&) = default;
};

struct RentalHistoryRow {
  std::string price;  // canonical decimal
  MarketCurrency currency = MarketCurrency::BTC;
  RentalTime started;
  RentalTime ended;
  friend bool operator==(const RentalHistoryRow&, const RentalHistoryRow&) = default;
};

struct RentalHistoryPage {
  std::string rig_id;
  std::vector<RentalHistoryRow> rows;
  std::uint32_t start = 0;  // 0, 25, 50 or 75
  std::uint32_t total_records = 0;
  friend bool operator==(const RentalHistoryPage&, const RentalHistoryPage&) = default;
};

}  // namespace bw
