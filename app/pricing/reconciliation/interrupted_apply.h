#pragma once
// What the owner is told of an Apply that stopped unfinished (the window was
// closed, the process ended): which rig and price it was for and how far it
// got, until its reconciliation closes it. The profile holds at most one
// such execution: an owner's Apply while no automatic cycle is open, else
// the open cycle's own write, told the same way.

#include <optional>
#include <string>
#include <string_view>

#include "profile/price_journal/execution/open_price_execution.h"

namespace bw {

class PriceExecutionList;

// What the last journaled phase says became of the Apply.
inline constexpr std::string_view kApplyLeftUnsent =
    "It stopped before the listing change was sent to MiningRigRentals, so the listing is unchanged.";
inline constexpr std::string_view kApplyLeftUnknown =
    "The listing change may have reached MiningRigRentals; its outcome is not known yet.";
inline constexpr std::string_view kApplyLeftSent =
    "The listing change was sent to MiningRigRentals; it was not yet read back and settled.";
inline constexpr std::string_view kApplyLeftSettled =
    "The listing change was applied and settled with the pricing service; only its closing record is missing.";

// The first listing execution not yet terminal, or none.
const OpenPriceExecution* find_interrupted_apply(const PriceExecutionList& executions);

// The sentence for that execution: its rig, its price and what became of
// it so far, and when it is reconciled without anything being sent twice:
// once the account session is signed in, or, `signed_in`, at the session's
// next try (a failed try waits before the next).
std::string describe_interrupted_apply(const OpenPriceExecution& execution, bool signed_in = false);

// The same for the write of an open automatic cycle: "The automatic write
// of rig 101 at 0.0000003876 BTC did not finish. ..."
std::string describe_interrupted_automatic_write(const OpenPriceExecution& execution, bool signed_in = false);

}  // namespace bw
