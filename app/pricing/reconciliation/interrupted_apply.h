#pragma once
// What the owner is told of an Apply that stopped part-way (the window was
// closed, the process ended): which rig and price it was for and how far it
// got, until its reconciliation closes it. The profile holds at most one
// such execution while no automatic cycle is open; a cycle's own
// executions are the cycle's to describe.

#include <optional>
#include <string>

#include "profile/price_execution/open_price_execution.h"
#include "profile/price_tables/price_execution_list.h"

namespace bw {

// The first listing execution not yet terminal, or none.
const OpenPriceExecution* find_interrupted_apply(const PriceExecutionList& executions);

// The sentence for that execution: its rig, its price and what became of
// it so far, and that it is reconciled once the account session is signed
// in without anything being sent twice.
std::string describe_interrupted_apply(const OpenPriceExecution& execution);

}  // namespace bw
