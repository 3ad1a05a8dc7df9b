/*
 * Turns a listing execution that stopped before a terminal phase into the text the owner reads. A
 * caller picks the execution with find_interrupted_apply and hands it to one of the two describe
 * functions, which differ only in their opening words and share one builder. Nothing here writes
 * to the profile or keeps state.
 */
#include "app/pricing/reconciliation/interrupted_apply.h"

#include "profile/price_journal/tables/price_execution_list.h"

namespace bw {
namespace {

// How far the execution's last journaled phase says it got.
std::string_view what_became_of(ExecutionState state) {
  switch (state) {
    case ExecutionState::PreparedOnly:
    case ExecutionState::Armed:
    case ExecutionState::ClaimStarted:
    case ExecutionState::ServerClaimRecorded:
      // Nothing is posted to the marketplace before the provider claim.
      return kApplyLeftUnsent;
    case ExecutionState::WriteOutcomeRecorded:
    case ExecutionState::ReadbackRecorded:
      return kApplyLeftSent;
    case ExecutionState::SettlementRecorded:
      return kApplyLeftSettled;
    // A recorded provider claim and an unknown write outcome both land here: the post may or may
    // not have gone out, so the text claims neither.
    default:
      return kApplyLeftUnknown;
  }
}

// `opening` names whose write it was, up to the rig's number.
std::string describe_unfinished(std::string opening, const OpenPriceExecution& execution, bool signed_in) {
  // `listing` is dereferenced unchecked, so the execution must carry one; find_interrupted_apply
  // returns only such executions.
  const ListingOperation& operation = execution.listing->listing_authority.operation;
  std::string text = std::move(opening) + execution.rig_id;
  // The price is named only when the operation changes it, and a currency only after a price: "rig
  // 101 at 0.0000003876 BTC", or just "rig 101".
  if (changes_price(operation) && !operation.price.empty()) {
    text += " at " + operation.price;
    if (!operation.currency.empty()) text += " " + operation.currency;
  }
  text += " did not finish. ";
  text += what_became_of(execution.state);
  text += signed_in ? " The account session is signed in, and it is reconciled at its next try; nothing is sent twice."
                    : " It is reconciled once the account session is signed in; nothing is sent twice.";
  return text;
}

}  // namespace

// The result points into `executions`, so it is good only while that list lives and is not
// changed.
const OpenPriceExecution* find_interrupted_apply(const PriceExecutionList& executions) {
  for (const OpenPriceExecution& execution : executions) {
    if (execution.is_listing() && !execution.is_terminal() && execution.listing) return &execution;
  }
  return nullptr;
}

std::string describe_interrupted_apply(const OpenPriceExecution& execution, bool signed_in) {
  return describe_unfinished("The Apply for rig ", execution, signed_in);
}

std::string describe_interrupted_automatic_write(const OpenPriceExecution& execution, bool signed_in) {
  return describe_unfinished("The automatic write of rig ", execution, signed_in);
}

}  // namespace bw
