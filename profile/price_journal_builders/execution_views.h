#pragma once
// Small views of evaluated executions: the digests of their filled phases
// for the journal replay, the receipt of a recorded end, and the prewrite
// price of a price-authority execution.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "profile/price_execution/open_price_execution.h"
#include "profile/price_journal/journal_json.h"

namespace bw {

struct ExecutionPhaseDigests {
  std::string execution_id;
  // (column name, envelope digest) of each filled phase, `prepared` first.
  std::vector<std::pair<std::string_view, std::string>> phases;
};

// For each execution in the given order; the first envelope that cannot be
// written stops the list with its writer's kind.
ProfileResult<std::vector<ExecutionPhaseDigests>> execution_phase_digests(
    const std::vector<OpenPriceExecution>& executions);

// The receipt of the terminal phase when it holds a Terminal,
// PostClaimNotSent, AttemptedNotApplied or ObservedAfterUnknown; none
// otherwise (no terminal phase, or any other payload there).
std::optional<JournalBytes> terminal_receipt(const OpenPriceExecution& execution);

// The prewrite price of an execution evaluated as a price-authority one.
// Nothing for any other prepared payload, which its callers never pass.
std::optional<std::string_view> authority_prewrite_price(const OpenPriceExecution& execution);

}  // namespace bw
