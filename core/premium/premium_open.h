#pragma once
// Opening the premium pricing scope: the signed "premium_open" request with
// its retained record, the check made before it is sent, and the check of the
// service's signed receipt. Nothing here stores, sends or reads a clock.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/json.h"
#include "core/premium/premium_scope.h"
#include "core/protocol/pricing_failure.h"
#include "core/protocol/trusted_keys.h"
#include "core/protocol/installation_signer.h"
#include "core/util/random.h"

namespace bw {

inline constexpr std::string_view kPremiumOpenOperation = "premium_open";
inline constexpr std::string_view kPremiumProvider = "miningrigrentals";
// Fixed members of a premium receipt besides the service's issuer, audience
// and product id.
inline constexpr std::string_view kPremiumReceiptTyp = "brackenway_premium_receipt";
inline constexpr std::string_view kPremiumReceiptPurpose = "premium_pricing_scope";
inline constexpr std::uint64_t kPremiumReceiptSchemaVersion = 2;

// The premium-open endpoint's request and reply bounds.
inline constexpr std::size_t kMaxPremiumRequestBytes = 65'536;
inline constexpr std::size_t kMaxPremiumReplyBytes = 65'536;
// A cohort opens one scope for all its members.
inline constexpr std::size_t kMaxPremiumScopeEntries = 1'000;

// The signed request as posted: `request` is the 8-member envelope
// (schema_version, session_id, activation_epoch, operation, request_id,
// issued_at, payload {provider, scope}, signature) read back from the exact
// text that `pending.request_bytes` carries.
struct PremiumRequest {
  Json request;
  PendingOpenPremium pending;
};

// The premium open binding of a scope request: {account_id, activation_epoch,
// client_id, provider, scope, session_id, startup_nonce}.
Json premium_open_binding_value(const PremiumScopeRequest& request);

// {binding, request_intent, request_bytes, signature}.
Json pending_open_premium_to_value(const PendingOpenPremium& pending);

// True when the signer may sign `request` at `signed_at`: provider
// "miningrigrentals"; session_id and activation_epoch the signer's (32
// lowercase hex, 1 to 2^63 - 1); signed_at from 1 to 2^63 - 1; account_id,
// client_id, startup_nonce and every proof_id 1 to 128 ASCII bytes; 1 to
// 1,000 scope entries, each keyed by a canonical unsigned 64-bit decimal rig
// id with a non-zero generation.
bool is_current_premium_scope_request(const InstallationSigner& signer, std::uint64_t signed_at,
                                      const PremiumScopeRequest& request);

// Signs the request (24 random bytes as its 32-character request id) and the
// record around it with the signer's key. Mismatch: the request is not
// current; TooLarge: the request text would exceed kMaxPremiumRequestBytes
// (both before anything is drawn from `random`); Malformed: the random source,
// signing bytes or writer failed.
PricingResult<PremiumRequest> sign_open_premium_request(const InstallationSigner& signer,
                                                        RandomSource& random,
                                                        std::uint64_t signed_at,
                                                        const PremiumScopeRequest& request);

// May `request` be sent by `client` at `now`? Its operation is
// "premium_open"; its session_id and activation_epoch are the client's; its
// issued_at lies from 60 s before to 5 s after now (saturating); its
// signature and the record's verify under the client's key; and the record's
// bytes and request_intent are those of this very request.
bool check_premium_request(const PremiumRequest& request, const InstallationSigner& client,
                           std::uint64_t now);

// Checks the service's reply to `request`, in this order: size (TooLarge
// above kMaxPremiumReplyBytes, unread); strict JSON object (Malformed);
// exactly the 21 receipt members (Mismatch); signature under the trusted key
// named by signing_key_id (Mismatch, Signature or Malformed as
// verify_keyed_value_signature); fixed values, the echo of the request and its
// binding, scope included, and premium_id 1 to 128 ASCII bytes (Mismatch);
// issued_at and expires_at unsigned integers (Mismatch); issued_at <= now <
// expires_at, no clock allowance (TimeWindow).
PricingResult<PremiumReceipt> verify_premium_receipt(const PremiumRequest& request,
                                                     std::string_view reply,
                                                     const TrustedKeySet& keys,
                                                     std::uint64_t now);

}  // namespace bw
