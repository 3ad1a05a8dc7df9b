#pragma once
// The reader of one rig's public rental history reply: a table page whose
// rows hold HTML cells. The page is taken whole or refused; it must answer
// exactly the window that was asked for.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/public_pages/page_parse_error.h"
#include "client/public_pages/rental_history_page.h"

namespace bw {

inline constexpr std::size_t kMaxRentalHistoryBytes = 65'536;
inline constexpr std::uint32_t kRentalHistoryWindow = 25;
inline constexpr std::uint32_t kMaxRentalHistoryStart = 75;
inline constexpr std::uint32_t kMaxRentalHistoryRecords = 100'000;

// "MM/DD/YYYY hh:mm am" (or pm), 19 bytes exactly, with the hour 1 to 12;
// the result holds the hour on the 24-hour clock.
PageResult<RentalTime> parse_rental_time(std::string_view text);

// `start` is the first record the request asked for; `rig_id` is copied
// into the page.
PageResult<RentalHistoryPage> parse_rental_history(std::string_view body, std::string_view rig_id,
                                                   std::uint32_t start);

}  // namespace bw
