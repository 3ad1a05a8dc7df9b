#pragma once
// The pricing exchanges page by page, for the operation history: finished
// exchanges in the order they finished, open ones in request-id order. A
// page holds 1 to 256 entries and, when more rows follow, the cursor of its
// last entry. These are the read bodies that run after the profile's read
// frame has loaded and admitted the snapshot; any failure returns no page.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profile/price_journal/exchanges/pricing_table.h"

namespace bw {

inline constexpr std::uint16_t kMaxPricingPageRows = 256;

struct CompletedPricingCursor {
  std::uint64_t completed_generation = 0;
  std::string request_id;
  friend bool operator==(const CompletedPricingCursor&, const CompletedPricingCursor&) = default;
};

struct CompletedPricingEntry {
  std::string request_id;
  std::uint64_t completed_generation = 0;
  PricingRow exchange;  // holds its completion
};

struct CompletedPricingPage {
  std::vector<CompletedPricingEntry> entries;
  std::optional<CompletedPricingCursor> next;
};

struct PendingPricingPage {
  std::vector<PricingRow> entries;  // none holds a completion
  std::optional<std::string> next;  // the request id of the last entry
};

// A limit outside 1 to 256 is Corrupt.
ProfileResult<CompletedPricingPage> page_completed_pricing_exchanges(SqliteConnection& db,
                                                                     const PricingSnapshot& snapshot,
                                                                     const std::optional<CompletedPricingCursor>& after,
                                                                     std::uint16_t limit);
// The same rows newest first: those before the cursor (every row without
// one), by (completed_generation, request_id) descending, as History pages
// them together with the sealed segments.
ProfileResult<CompletedPricingPage> page_completed_pricing_exchanges_newest_first(
    SqliteConnection& db, const PricingSnapshot& snapshot, const std::optional<CompletedPricingCursor>& before,
    std::uint16_t limit);
ProfileResult<PendingPricingPage> page_pending_pricing_exchanges(SqliteConnection& db,
                                                                 const PricingSnapshot& snapshot,
                                                                 const std::optional<std::string>& after,
                                                                 std::uint16_t limit);

std::string pending_request_id_owned(const PricingRow& exchange);

}  // namespace bw
