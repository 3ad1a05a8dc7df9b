/*
 * Picks the one retained pricing request that has to be settled, and decides whether it may be
 * recovered now. find_retained_pricing_request passes the unreconciled work to
 * pick_retained_request and turns to the history, through pick_recovered_exchange, when a lone
 * recovery is left. may_recover_retained_request is a separate gate that reads pending work,
 * executions, the automation head and unresolved results in turn, and answers false at the first
 * obstacle.
 */
#include "app/pricing/review/retained_request_gates.h"

#include "app/pricing/unreconciled_work.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/tables/price_execution_list.h"

namespace bw {

RetainedPick pick_retained_request(const std::vector<Pending>& unreconciled) {
  const Pending* other = nullptr;
  const Pending* recovery = nullptr;
  std::size_t others = 0;
  std::size_t recoveries = 0;
  for (const Pending& p : unreconciled) {
    if (pending_operation(p) == kPricingRecoverOperation) {
      recovery = &p;
      ++recoveries;
    } else {
      other = &p;
      ++others;
    }
  }
  // Other requests decide before recoveries are looked at: one other with two recoveries is Found,
  // while no other with two recoveries is Ambiguous.
  if (others == 1) return {RetainedPickKind::Found, *other};
  if (others > 1) return {RetainedPickKind::Ambiguous, {}};
  if (recoveries == 0) return {RetainedPickKind::None, {}};
  if (recoveries > 1) return {RetainedPickKind::Ambiguous, {}};
  return {RetainedPickKind::NeedsHistory, *recovery};
}

RetainedPick pick_recovered_exchange(const Pending& recovery, const std::vector<PricingRow>& history) {
  const Pending* found = nullptr;
  for (const PricingRow& row : history) {
    if (!row.completed || !matches_recovery_of(recovery, row.pending)) continue;
    // A second match makes the choice ambiguous instead of letting the first or last row win.
    if (found != nullptr) return {RetainedPickKind::Ambiguous, {}};
    found = &row.pending;
  }
  if (found == nullptr) return {RetainedPickKind::None, {}};
  return {RetainedPickKind::Found, *found};
}

StorageResult<std::optional<Pending>> find_retained_pricing_request(ProfileHandle& handle) {
  BW_TRY(auto work, list_unreconciled_pricing_work(handle));
  RetainedPick pick = pick_retained_request(work);
  if (pick.kind == RetainedPickKind::NeedsHistory) {
    BW_TRY(auto history, list_pricing_history(handle));
    pick = pick_recovered_exchange(pick.request, history);
  }
  switch (pick.kind) {
    case RetainedPickKind::Found: return std::optional<Pending>(std::move(pick.request));
    case RetainedPickKind::None: return std::optional<Pending>();
    case RetainedPickKind::Ambiguous:
    // pick_recovered_exchange does not return NeedsHistory, so after the lookup above this label
    // just keeps the switch complete.
    case RetainedPickKind::NeedsHistory: break;
  }
  return storage_error(StorageErrorKind::InvalidRequest);
}

StorageResult<bool> may_recover_retained_request(ProfileHandle& handle, const Pending& retained) {
  auto encoded = encode_pending_pricing_record(retained);
  if (!encoded) return false;
  BW_TRY(auto work, list_unreconciled_pricing_work(handle));
  std::size_t originals = 0;
  std::size_t recoveries = 0;
  for (const Pending& p : work) {
    auto bytes = encode_pending_pricing_record(p);
    // Identity is judged on encoded bytes. Any pending record that is neither this request nor a
    // recovery of it blocks the recovery.
    if (bytes && *bytes == *encoded) {
      ++originals;
    } else if (matches_recovery_of(p, retained)) {
      ++recoveries;
    } else {
      return false;
    }
  }
  // One original with one recovery passes, as does either alone. A sum of 0 means the request is
  // no longer among the unreconciled work.
  if (originals > 1 || recoveries > 1 || originals + recoveries == 0) return false;
  BW_TRY(auto executions, handle.load_open_price_executions());
  for (const OpenPriceExecution& execution : executions) {
    if (!execution.is_terminal()) return false;
  }
  BW_TRY(auto head, load_automation_head(handle));
  if (head.active_cycle_id) return false;
  // A page of one row is enough, since only its emptiness matters.
  BW_TRY(auto unresolved, fetch_unresolved_results_page(handle, std::nullopt, 1));
  return unresolved.results.empty();
}

}  // namespace bw
