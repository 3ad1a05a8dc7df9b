#pragma once
// Small views of an evaluated execution: the receipt of a recorded end and
// the prewrite price of a price-authority execution. The digests of the
// filled phases are the replay's own view (execution/execution_views.h).

#include <optional>
#include <string_view>

#include "profile/price_journal/entries/journal_json.h"
#include "profile/price_journal/execution/open_price_execution.h"

namespace bw {

// The receipt of the terminal phase when it holds a Terminal,
// PostClaimNotSent, AttemptedNotApplied or ObservedAfterUnknown; none
// otherwise (no terminal phase, or any other payload there).
std::optional<JournalBytes> terminal_receipt(const OpenPriceExecution& execution);

// The prewrite price of an execution evaluated as a price-authority one.
// Nothing for any other prepared payload, which its callers never pass.
std::optional<std::string_view> authority_prewrite_price(const OpenPriceExecution& execution);

}  // namespace bw
