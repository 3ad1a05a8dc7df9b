/*
 * Obtains the verified reply to a stored pricing request, using what the store already holds
 * before sending anything. recover_retained_reply first checks that the caller's copy matches the
 * stored row, then takes the first case that fits: a completed recovery, a reply stored on the
 * original, or an exchange through the session's client. For that exchange it reuses an open
 * recovery or has build_recovery sign one, and records a new one as pending first. complete then
 * closes the rows with the reply. recover_exchange_by_request_id runs the same path for a caller
 * that holds only the id.
 */
#include "app/pricing/retained_reply_recovery.h"

#include <string>
#include <vector>

#include "app/pricing/profile_reads.h"
#include "core/dispatch/recovery_dispatch.h"
#include "core/dispatch/reply_dispatch.h"
#include "core/listing_update/listing_signing.h"
#include "core/listing_update/recovery_requests.h"
#include "core/listing_update/stage_names.h"
#include "core/pricing/pricing_requests.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/price_journal/exchanges/pricing_table.h"

namespace bw {
namespace {

RecoveryResult<Unit> complete(ProfileHandle& handle, const Pending& request,
                              const VerifiedPricingReply& reply) {
  // Read right before the write instead of taken from the caller, so two calls in a row each pass
  // the generation current at that moment.
  BW_TRY(auto generation, current_generation_as<RecoveryFailure>(handle));
  BW_TRY_STATUS_AS(RecoveryFailure::of, complete_pricing_request(handle, generation, request, reply));
  return Unit{};
}

PricingResult<Pending> build_recovery(RecoverySession& session, std::uint64_t now,
                                      const Pending& original) {
  if (!is_listing_update_pending(original)) {
    return sign_pricing_recover_request(session.signer, session.random, now, original);
  }
  const StageSigning signing{session.signer, session.random, now};
  const std::string_view op = pending_operation(original);
  // These pairs mirror recovery_operation_for, so a new operation with its own recovery needs a
  // line in both; otherwise it falls to the generic listing recovery below.
  if (op == kOpClaim) return build_listing_claim_recover_request(signing, original);
  if (op == kOpSettle) return build_listing_settlement_recover_request(signing, original);
  if (op == kOpAttemptNotApplied) {
    return build_listing_attempt_not_applied_recover_request(signing, original);
  }
  if (op == kOpObservedAfterUnknown) {
    return build_listing_observed_after_unknown_recover_request(signing, original);
  }
  return sign_listing_recover_request(session.signer, session.random, now, original);
}

}  // namespace

std::string_view recovery_operation_for(std::string_view original_operation) {
  if (original_operation == kOpClaim) return kOpClaimRecover;
  if (original_operation == kOpSettle) return kOpSettlementRecover;
  if (original_operation == kOpAttemptNotApplied) return kOpAttemptNotAppliedRecover;
  if (original_operation == kOpObservedAfterUnknown) return kOpObservedAfterUnknownRecover;
  return kOpRecover;
}

RecoveryResult<VerifiedPricingReply> recover_retained_reply(ProfileHandle& handle,
                                                            RecoverySession& session,
                                                            const Pending& original) {
  BW_TRY_AS(RecoveryFailure::of, auto row, load_pricing_exchange(handle, pending_request_id(original)));
  if (!row) return Err{RecoveryFailure::local_state(RecoveryReason::Missing)};
  // The caller's copy must be exactly the stored request.
  auto stored_bytes = encode_pending_pricing_record(row->pending);
  auto given_bytes = encode_pending_pricing_record(original);
  // A record that cannot be encoded on either side also counts as changed, since equality cannot
  // be shown.
  if (!stored_bytes || !given_bytes || *stored_bytes != *given_bytes) {
    return Err{RecoveryFailure::local_state(RecoveryReason::Changed)};
  }

  BW_TRY_AS(RecoveryFailure::of, auto recoveries, list_pricing_recoveries_of(handle, original));
  const std::vector<Pending>& open = recoveries.open;
  const std::vector<PricingRow>& done = recoveries.done;
  // An original may have one recovery, open or done. One open plus one done gives 2 and stops
  // here, so front() below is the sole recovery.
  if (open.size() + done.size() > 1) {
    return Err{RecoveryFailure::local_state(RecoveryReason::Conflicting)};
  }

  const std::optional<std::string> stored_reply =
      row->completed ? std::optional<std::string>(row->completed->receipt) : std::nullopt;

  if (!done.empty()) {
    const std::string& recovered = done.front().completed->receipt;
    if (stored_reply && *stored_reply != recovered) {
      return Err{RecoveryFailure::local_state(RecoveryReason::Conflicting)};
    }
    BW_TRY_AS(RecoveryFailure::recovery_invalid, auto reply,
              verify_recovery_reply(done.front().pending, original, recovered, session.keys));
    // The recovery is done but the original is still open, as when an earlier run stopped between
    // the two completions at the end. The original is closed from the recovered reply without
    // another exchange.
    if (!stored_reply) {
      BW_TRY_STATUS(complete(handle, original, reply));
    }
    return reply;
  }

  if (stored_reply) {
    // With no recovery on record, the stored reply has to verify as the original's own.
    if (open.empty()) {
      BW_TRY_AS(RecoveryFailure::receipt_invalid, auto reply,
                verify_pricing_reply(original, *stored_reply, session.keys));
      return reply;
    }
    // An open recovery beside a completed original: the stored reply is checked as the answer to
    // that recovery, and just the recovery still needs closing.
    BW_TRY_AS(RecoveryFailure::recovery_invalid, auto reply,
              verify_recovery_reply(open.front(), original, *stored_reply, session.keys));
    BW_TRY_STATUS(complete(handle, open.front(), reply));
    return reply;
  }

  Pending recovery;
  if (!open.empty()) {
    recovery = open.front();  // sent again exactly as stored, never re-signed
  } else {
    const auto now = session.clock.unix_seconds();
    if (!now) return Err{RecoveryFailure::local_state(RecoveryReason::CannotBuild)};
    auto built = build_recovery(session, *now, original);
    if (!built) return Err{RecoveryFailure::local_state(RecoveryReason::CannotBuild)};
    recovery = std::move(built).value();
    BW_TRY(auto generation, current_generation_as<RecoveryFailure>(handle));
    // Kept before it is sent, so that a lost reply is asked for with it again.
    BW_TRY_STATUS_AS(RecoveryFailure::of, record_pricing_request(handle, generation, recovery));
  }
  // A failure here leaves the recovery pending, so the next call finds it in `open` and sends it
  // again instead of building another.
  BW_TRY_AS(RecoveryFailure::of, auto reply, session.client.exchange_pricing_recovery(recovery, original));
  // The recovery is closed before the original. If the second write fails, the next call takes the
  // completed recovery path and finishes the original from the stored receipt.
  BW_TRY_STATUS(complete(handle, recovery, reply));
  BW_TRY_STATUS(complete(handle, original, reply));
  return reply;
}

RecoveryResult<std::pair<Pending, VerifiedPricingReply>> recover_exchange_by_request_id(
    ProfileHandle& handle, RecoverySession& session, std::string_view request_id) {
  BW_TRY_AS(RecoveryFailure::of, auto row, load_pricing_exchange(handle, request_id));
  if (!row) return Err{RecoveryFailure::local_state(RecoveryReason::Missing)};
  Pending original = row->pending;
  // The row is loaded again inside this call and compared with this copy, so a request altered in
  // between ends as Changed.
  BW_TRY(auto reply, recover_retained_reply(handle, session, original));
  return std::make_pair(std::move(original), std::move(reply));
}

}  // namespace bw
