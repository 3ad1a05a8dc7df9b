#include "app/account/controller/controller_journal.h"

#include "app/account/controller/controller_exchange.h"
#include "app/account/controller/rig_readiness.h"
#include "core/controller/lease_request.h"
#include "core/controller/reconciliation.h"
#include "core/premium/keyed_entry.h"
#include "profile/automation/tables/automation_records.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/controller/controller_operations.h"

namespace bw {

const VerifiedRigContext* find_fresh_verified_context(const AccountState& account, std::string_view rig_id,
                                                      std::uint64_t now) {
  if (!account.verified_context) return nullptr;
  const VerifiedRigContext& context = *account.verified_context;
  if (!is_verified_context_fresh(context, now)) return nullptr;
  if (account.stale_rig_ids.find(std::string(rig_id)) != account.stale_rig_ids.end()) return nullptr;
  if (lookup_keyed_entry(context.proof_rig_ids, context.proof_ids, rig_id) == nullptr) return nullptr;
  return &context;
}

ControllerActionStatus confirm_controller_operation_pending(ProfileHandle& handle, const SavedMutation& saved) {
  using Kind = ControllerActionErrorKind;
  auto wanted = encode_saved_mutation(saved);
  if (!wanted) return Err{ControllerActionError{Kind::Invalid}};
  auto pending = load_pending_controller_operations(handle);
  if (!pending) return Err{ControllerActionError{Kind::Profile, pending.error()}};
  for (const PendingControllerOperation& operation : *pending) {
    auto open = encode_saved_mutation(operation.mutation);
    if (open && *open == *wanted) return Ok<ControllerActionError>();
  }
  return Err{ControllerActionError{Kind::NotPending}};
}

ControllerActionResult<SavedMutation> prepare_controller_lease_request(ProfileHandle& handle,
                                                                      SignedServiceClient& client,
                                                                      std::uint64_t store_generation,
                                                                      LeaseOperation operation,
                                                                      const LeaseInputs& payload,
                                                                      RandomSource& random) {
  using Kind = ControllerActionErrorKind;
  const auto sign_lease = [&]() -> ControllerActionResult<PreparedLeaseRequest> {
    const std::optional<std::uint64_t> now = client.clock().unix_seconds();
    if (!now) return controller_exchange_error(SignedExchangeErrorKind::InvalidLocalState);
    auto signed_request = sign_lease_request(client.signer(), *now, operation, payload, random);
    if (!signed_request) return controller_exchange_error(SignedExchangeErrorKind::InvalidLocalState);
    return std::move(*signed_request);
  };
  BW_TRY(auto request, with_exchange_lock(client, true, sign_lease));
  auto saved = build_lease_saved_mutation(request);
  if (!saved) return Err{ControllerActionError{Kind::Invalid}};
  auto recorded = record_controller_intent(handle, store_generation, *saved);
  if (!recorded) return Err{ControllerActionError{Kind::Profile, recorded.error()}};
  return std::move(*saved);
}

ControllerActionResult<bool> reconcile_controller_operation(ProfileHandle& handle, SignedServiceClient& client,
                                                            const SavedMutation& saved, bool must_have_applied,
                                                            RandomSource& random) {
  using Kind = ControllerActionErrorKind;
  BW_TRY_STATUS(confirm_controller_operation_pending(handle, saved));
  // The closed flag is not consulted: reconciling only asks, it changes
  // nothing at the service.
  const auto exchange_reconcile = [&]() -> ControllerActionResult<ReconciliationReply> {
    const std::optional<std::uint64_t> signed_at = client.clock().unix_seconds();
    if (!signed_at) return controller_exchange_error(SignedExchangeErrorKind::InvalidLocalState);
    auto request = sign_reconcile_request(client.signer(), *signed_at, saved, random);
    if (!request) return controller_exchange_error(SignedExchangeErrorKind::InvalidLocalState);
    BW_TRY_AS(controller_transport_error, auto sent, client.service().post_controller_reconcile(request->body.view()));
    const std::optional<std::uint64_t> answered_at = client.clock().unix_seconds();
    if (!answered_at) return controller_exchange_error(SignedExchangeErrorKind::InvalidLocalState);
    const std::string_view body(reinterpret_cast<const char*>(sent.data()), sent.size());
    auto verified = read_reconciliation_reply(*request, body, client.trusted_keys(), client.issuer(), *answered_at);
    if (!verified) return controller_exchange_error(SignedExchangeErrorKind::InvalidSignedReply);
    return std::move(*verified);
  };
  BW_TRY(auto reply, with_exchange_lock(client, false, exchange_reconcile));
  const bool not_applied = reply.status == ReconciliationStatus::NotCommittedClosed;
  if (must_have_applied && not_applied) return Err{ControllerActionError{Kind::Invalid}};
  auto state = handle.read_profile_snapshot();
  if (!state) return Err{ControllerActionError{Kind::Profile, state.error()}};
  const std::optional<std::uint64_t> now = client.clock().unix_seconds();
  if (!now) return Err{ControllerActionError{Kind::Invalid}};
  auto recorded = record_controller_result(handle, state->snapshot.generation, saved, reply, *now);
  if (!recorded) return Err{ControllerActionError{Kind::Profile, recorded.error()}};
  return not_applied;
}

}  // namespace bw
