#pragma once
// Phases of the listing road of rig 42, built by the phase builders in a
// unit of their own: the road's fixture and the profile mutation headers
// each declare a pricing strategy and cannot meet in one unit.

#include <cstdint>

#include "core/pricing/pending.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/price_journal/head/price_execution_append.h"

namespace bw::profile_mutation_test {

JournalHead genesis_head(std::uint64_t store_generation);
ProfileResult<PriceExecutionAppend> road_prepared();
ProfileResult<PriceExecutionAppend> road_dispatch_claim(const OpenPriceExecution& execution);
ProfileResult<PriceExecutionAppend> road_not_sent_claim(const OpenPriceExecution& execution);
// The road's signed listing-update permit and recommend requests.
const Pending& road_permit();
const Pending& road_recommend();
// A signed recommend request of the pricing protocol under the permit's
// own binding: the recommendation an automatic cycle stores before its
// permit. `issued_at` varies its bytes under one id.
Pending road_pricing_recommend(std::uint64_t issued_at = 1'000'000);

}  // namespace bw::profile_mutation_test
