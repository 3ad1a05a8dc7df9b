#pragma once
// The service's verified reply to a retained signed pricing request, got
// without ever sending that request again: from a reply already stored, a
// recovery that already completed, the pending recovery sent again byte for
// byte, or one new recovery request stored as pending before it is sent.
// Both the recovery and the original end completed with the same reply.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "app/common/signed_exchange.h"
#include "app/common/signed_service_client.h"
#include "core/pricing/pending.h"
#include "core/protocol/pricing_failure.h"
#include "core/protocol/trusted_keys.h"
#include "core/protocol/verified_reply.h"
#include "core/util/clock.h"
#include "core/util/random.h"
#include "core/util/result.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

// Why a recovery stopped: a store failure passed on, local state that does
// not add up (nothing was sent), or a failed exchange or a reply that does
// not verify.
enum class RecoveryFailureKind : std::uint8_t { Store = 0, LocalState = 12, Exchange = 14 };

// Which check stopped it, for the callers that word each one.
enum class RecoveryReason : std::uint8_t {
  Store,             // the store failed
  Missing,           // no stored exchange of that request id
  Changed,           // the caller's copy is not the stored request
  Conflicting,       // two recoveries, or a recovery's reply differs from the stored one
  RecoveryInvalid,   // a stored reply does not verify as the recovery's reply
  ReceiptInvalid,    // the original's stored reply does not verify as its own
  CannotBuild,       // no clock, or the recovery request could not be signed
  ExchangeFailed,    // the recovery exchange did not complete
};

struct RecoveryFailure {
  RecoveryFailureKind kind = RecoveryFailureKind::LocalState;
  RecoveryReason reason = RecoveryReason::Missing;
  std::optional<StorageError> store;
  std::optional<SignedExchangeError> exchange;
  std::optional<PricingFailure> verification;

  static RecoveryFailure of(StorageError e) {
    return {RecoveryFailureKind::Store, RecoveryReason::Store, std::move(e), {}, {}};
  }
  static RecoveryFailure local_state(RecoveryReason why) {
    return {RecoveryFailureKind::LocalState, why, {}, {}, {}};
  }
  static RecoveryFailure of(SignedExchangeError e) {
    return {RecoveryFailureKind::Exchange, RecoveryReason::ExchangeFailed, std::nullopt, e, std::nullopt};
  }
  static RecoveryFailure unverified(RecoveryReason why, PricingFailure f) {
    return {RecoveryFailureKind::Exchange, why, std::nullopt, std::nullopt, f};
  }
  static RecoveryFailure recovery_invalid(PricingFailure f) { return unverified(RecoveryReason::RecoveryInvalid, f); }
  static RecoveryFailure receipt_invalid(PricingFailure f) { return unverified(RecoveryReason::ReceiptInvalid, f); }
};

template <class T>
using RecoveryResult = Result<T, RecoveryFailure>;

// What signs and sends new recovery requests for the current account
// session, and the key its replies verify with.
struct RecoverySession {
  SignedServiceClient& client;
  const InstallationSigner& signer;
  RandomSource& random;
  const TrustedKeySet& keys;
  const Clock& clock;
};

// The recovery operation the original's operation takes.
std::string_view recovery_operation_for(std::string_view original_operation);

RecoveryResult<VerifiedPricingReply> recover_retained_reply(ProfileHandle& handle,
                                                            RecoverySession& session,
                                                            const Pending& original);

// The stored request of that id (none is LocalState) and its recovered reply.
RecoveryResult<std::pair<Pending, VerifiedPricingReply>> recover_exchange_by_request_id(
    ProfileHandle& handle, RecoverySession& session, std::string_view request_id);

}  // namespace bw
