/*
 * Turns a retained pricing request into the text of its verified reply, or into a failure the
 * owner can read. recover_listing_update hands the request to recover_retained_reply; one that
 * names the listing update protocol is first replaced by its stored row. Its failures share one
 * sentence, while those of other requests are worded by plain_sentence from the reason. Store
 * errors keep their own form on both paths.
 */
#include "app/pricing/retained_request_recovery.h"

#include "core/protocol/service_identity.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"

namespace bw {
namespace {

std::string_view plain_sentence(RecoveryReason reason) {
  switch (reason) {
    case RecoveryReason::Missing: return "The retained pricing request is missing.";
    case RecoveryReason::Changed: return "The retained pricing request changed.";
    case RecoveryReason::Conflicting: return "Conflicting pricing recovery history was retained.";
    case RecoveryReason::RecoveryInvalid: return "The retained pricing recovery is invalid.";
    case RecoveryReason::ReceiptInvalid: return "The retained pricing receipt is invalid.";
    case RecoveryReason::CannotBuild: return "The retained pricing request cannot be recovered.";
    // These two leave the switch for the pending sentence. With no default case, a compiler can
    // warn when a new reason is not handled.
    case RecoveryReason::ExchangeFailed:
    case RecoveryReason::Store: break;
  }
  return "The retained pricing recovery remains pending.";
}

bool names_listing_update(const Pending& record) {
  return record.listing_protocol && *record.listing_protocol == kListingUpdateProtocol;
}

}  // namespace

PricingStepResult<std::string> recover_listing_update(ProfileHandle& handle,
                                                      RecoverySession* session,
                                                      const Pending& retained) {
  if (session == nullptr) {
    return Err{PricingStepFailure::sentence(std::string(kRecoveryNeedsSession))};
  }
  if (names_listing_update(retained)) {
    BW_TRY_AS(PricingStepFailure::of, auto row, load_pricing_exchange(handle, pending_request_id(retained)));
    // The stored row must name the protocol as well; the caller's copy alone does not settle it.
    if (!row || !names_listing_update(row->pending)) {
      return Err{PricingStepFailure::sentence(std::string(kListingUpdateUnresolved))};
    }
    // Recovery runs on the stored row, so the caller's copy supplies just the request id and the
    // protocol test.
    const Pending stored = row->pending;
    auto reply = recover_retained_reply(handle, *session, stored);
    if (reply) return std::move(reply).value().text;
    if (reply.error().store) return Err{PricingStepFailure::of(*reply.error().store)};
    return Err{PricingStepFailure::sentence(std::string(kListingUpdateUnresolved))};
  }
  auto reply = recover_retained_reply(handle, *session, retained);
  if (reply) return std::move(reply).value().text;
  if (reply.error().store) return Err{PricingStepFailure::of(*reply.error().store)};
  return Err{PricingStepFailure::sentence(std::string(plain_sentence(reply.error().reason)))};
}

}  // namespace bw
