/*
 * Works out which pending requests still count as open work, and from that whether a new signed
 * action may go ahead. Pending requests are read first and the open executions only if a claim is
 * among them, since executions can only account for claims. The gate starts from that filtered
 * list and then tests executions, cycle and unresolved results in turn, answering false at the
 * first that fails.
 */
#include "app/pricing/unreconciled_work.h"

#include <algorithm>
#include <string_view>

#include "core/listing_update/permit_authority.h"
#include "core/listing_update/stage_names.h"
#include "core/protocol/service_identity.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/price_journal/builders/receipt_and_prewrite.h"
#include "profile/price_journal/tables/price_execution_list.h"

namespace bw {
namespace {

// A record with no listing protocol, or another one, does not match even when its operation has
// the same name.
bool is_listing_update_op(const Pending& record, std::string_view operation) {
  return record.listing_protocol && *record.listing_protocol == kListingUpdateProtocol &&
         pending_operation(record) == operation;
}

// Closed as not sent, with its end recorded and its permit held, and the
// claim tied to it at every stage member.
bool closes_claim(const OpenPriceExecution& execution, const Pending& claim) {
  // The null test must stay ahead of check_stage_binding, which is handed the dereferenced
  // listing.
  return execution.state == ExecutionState::TerminalNotSent &&
         terminal_receipt(execution).has_value() && execution.listing != nullptr &&
         check_stage_binding(claim, *execution.listing);
}

}  // namespace

bool has_listing_update_claim(const std::vector<Pending>& pending) {
  return std::any_of(pending.begin(), pending.end(),
                     [](const Pending& p) { return is_listing_update_op(p, kOpClaim); });
}

std::vector<Pending> unreconciled_requests(const std::vector<Pending>& pending,
                                           const PriceExecutionList& executions) {
  std::vector<std::string> excluded;
  for (const Pending& p : pending) {
    if (!is_listing_update_op(p, kOpClaim)) continue;
    const bool matched = std::any_of(executions.begin(), executions.end(),
                                     [&](const OpenPriceExecution& e) { return closes_claim(e, p); });
    if (matched) excluded.emplace_back(pending_request_id(p));
  }
  // Recover requests are not matched to a particular claim. With claim A closed, claim B open and
  // one recover request pending, only B is returned; were A open too, all three would be.
  if (!excluded.empty()) {
    for (const Pending& p : pending) {
      if (pending_operation(p) == kOpClaimRecover) excluded.emplace_back(pending_request_id(p));
    }
  }
  // binary_search below needs this order; its comparator compares views, which order bytes just as
  // the strings do here.
  std::sort(excluded.begin(), excluded.end());
  std::vector<Pending> out;
  for (const Pending& p : pending) {
    const std::string_view id = pending_request_id(p);
    const bool left_out = std::binary_search(
        excluded.begin(), excluded.end(), id,
        [](std::string_view a, std::string_view b) { return a < b; });
    if (!left_out) out.push_back(p);
  }
  return out;
}

bool is_expected_cycle(const std::optional<std::string>& active_cycle_id,
                       const std::optional<std::string>& expected_cycle_id) {
  return active_cycle_id == expected_cycle_id;
}

StorageResult<std::vector<Pending>> list_unreconciled_pricing_work(ProfileHandle& handle) {
  BW_TRY(auto pending, list_pending_pricing_requests(handle));
  // Without a claim nothing can be excluded, so recover requests are returned as well.
  if (!has_listing_update_claim(pending)) return pending;
  BW_TRY(auto executions, handle.load_open_price_executions());
  return unreconciled_requests(pending, executions);
}

StorageResult<bool> check_pending_executions(ProfileHandle& handle,
                                             const std::optional<std::string>& expected_cycle_id) {
  BW_TRY(auto work, list_unreconciled_pricing_work(handle));
  if (!work.empty()) return false;
  BW_TRY(auto executions, handle.load_open_price_executions());
  for (const OpenPriceExecution& e : executions) {
    // Any terminal state is enough here, whereas closes_claim accepts only TerminalNotSent.
    if (!e.is_terminal()) return false;
  }
  BW_TRY(auto head, load_automation_head(handle));
  if (!is_expected_cycle(head.active_cycle_id, expected_cycle_id)) return false;
  // A page of one result is enough to tell none from some.
  BW_TRY(auto unresolved, fetch_unresolved_results_page(handle, std::nullopt, 1));
  return unresolved.results.empty();
}

}  // namespace bw
