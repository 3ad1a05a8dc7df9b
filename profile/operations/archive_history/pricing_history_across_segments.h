#pragma once
// The finished pricing exchanges as History pages them, newest first,
// across the live table and then every sealed journal segment, newest
// segment first. A segment holds only what was finished before the live
// journal restarted, so one (completed generation, request id) cursor
// orders every source: a page is read from the source the cursor falls in
// onwards, and a short source hands the rest of the page to the next.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/price_journal/exchanges/pricing_pages.h"
#include "profile/profile_error.h"

namespace bw {

// One source of finished exchanges, newest first: the rows after the
// cursor (all rows without one), at most `limit` of them.
using CompletedPricingSource = std::function<ProfileResult<CompletedPricingPage>(
    const std::optional<CompletedPricingCursor>& after, std::uint16_t limit)>;

// The sources one after another, newest first: none after the last.
using NextPricingSource = std::function<ProfileResult<std::optional<CompletedPricingSource>>()>;

// Sources newest first. A limit outside 1 to 256 is Corrupt. The next
// cursor is present whenever the page is full or a source said it has
// more; a source's failure fails the page, and a source the page does not
// reach is never read.
ProfileResult<CompletedPricingPage> page_completed_pricing_across(const NextPricingSource& next,
                                                                  const std::optional<CompletedPricingCursor>& after,
                                                                  std::uint16_t limit);
ProfileResult<CompletedPricingPage> page_completed_pricing_across(const std::vector<CompletedPricingSource>& sources,
                                                                  const std::optional<CompletedPricingCursor>& after,
                                                                  std::uint16_t limit);

// The open profile's history: the live table, then its segments, each
// opened and verified when a page reaches it and kept on the handle for
// the next pages while its file is unchanged.
StorageResult<CompletedPricingPage> fetch_pricing_history_across_segments(
    ProfileHandle& handle, const std::optional<CompletedPricingCursor>& after, std::uint32_t limit);

}  // namespace bw
