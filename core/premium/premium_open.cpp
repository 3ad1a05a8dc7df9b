#include "core/premium/premium_open.h"

#include <array>
#include <initializer_list>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "core/protocol/binding_checks.h"
#include "core/protocol/reply_window.h"
#include "core/json/canonical_json.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/protocol/json_members.h"
#include "core/protocol/request_envelope.h"
#include "core/protocol/request_id.h"
#include "core/protocol/service_identity.h"
#include "core/protocol/signature_text.h"
#include "core/protocol/value_formats.h"
#include "core/protocol/value_signature.h"
#include "core/util/base64.h"
#include "core/util/hex.h"
#include "core/util/sha.h"

namespace bw {
namespace {

using Failure = PricingFailure;

// Signed 64-bit on the service's side.
constexpr auto kMaxSigned64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The identifier rule of the pricing binding that premium values end up in.
bool is_binding_id_text(std::string_view text) { return !has_invalid_binding_id({&text, 1}); }

using json_members::member_or_null;
using json_members::text_is;

std::optional<std::string> request_intent_of(const Json& request) {
  auto bytes = canonical_signing_bytes(request);
  if (!bytes) return std::nullopt;
  return sha256_hex(*bytes);
}

PricingResult<std::string> sign_envelope(const InstallationSigner& signer,
                                         std::string_view request_id, std::uint64_t signed_at,
                                         const Json& payload) {
  auto text = sign_request_envelope(signer, signer.session_id(), signer.activation_epoch(),
                                    kPremiumOpenOperation, request_id,
                                    static_cast<std::int64_t>(signed_at), payload);
  if (!text) {
    return Err{text.error() == EnvelopeFailure::Refused ? Failure::Mismatch : Failure::Malformed};
  }
  return std::move(*text);
}

PricingResult<PremiumRequest> sign_current(const InstallationSigner& signer, RandomSource& random,
                                           std::uint64_t signed_at,
                                           const PremiumScopeRequest& request) {
  Json payload = Json::object();
  payload["provider"] = request.provider;
  payload["scope"] = premium_scope_to_value(request.scope);

  // The text's length does not depend on the request id's value, only on its
  // 32 characters, so a trial text settles the size before anything is drawn.
  {
    BW_TRY(auto trial, sign_envelope(signer, std::string(32, 'A'), signed_at, payload));
    if (trial.size() > kMaxPremiumRequestBytes) return Err{Failure::TooLarge};
  }

  const auto drawn = draw_request_id(random);
  if (!drawn) return Err{Failure::Malformed};
  const std::string& request_id = *drawn;

  BW_TRY(auto text, sign_envelope(signer, request_id, signed_at, payload));
  if (text.size() > kMaxPremiumRequestBytes) return Err{Failure::TooLarge};
  // The tree is read back from the exact bytes that will be posted, so the
  // two cannot differ.
  auto tree = parse_strict_json(text);
  if (!tree) return Err{Failure::Malformed};
  auto intent = request_intent_of(*tree);
  if (!intent) return Err{Failure::Malformed};

  PremiumRequest signed_request;
  signed_request.request = std::move(*tree);
  signed_request.pending.binding = premium_open_binding_value(request);
  signed_request.pending.request_intent = std::move(*intent);
  signed_request.pending.request_bytes = base64url_encode(bytes_of(text));
  auto record_bytes =
      canonical_signing_bytes(pending_open_premium_to_value(signed_request.pending));
  if (!record_bytes) return Err{Failure::Malformed};
  signed_request.pending.signature = encode_signature_text(signer.sign(*record_bytes));
  return signed_request;
}

bool is_in_send_window(std::uint64_t issued_at, std::uint64_t now) {
  const std::uint64_t earliest = now >= 60 ? now - 60 : 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t latest = now > kMax - 5 ? kMax : now + 5;
  return issued_at >= earliest && issued_at <= latest;
}

PricingResult<PremiumReceipt> verify_receipt_tree(const PremiumRequest& request, Json receipt,
                                                  const TrustedKeySet& keys, std::uint64_t now) {
  if (!has_exact_members(receipt,
                         {"schema_version", "protocol", "typ", "issuer", "audience", "product_id",
                          "account_id", "client_id", "session_id", "activation_epoch",
                          "startup_nonce", "request_id", "request_intent", "issued_at",
                          "expires_at", "signing_key_id", "purpose", "provider", "scope",
                          "premium_id", "signature"})) {
    return Err{Failure::Mismatch};
  }
  BW_TRY_STATUS(verify_keyed_value_signature(receipt, keys));

  if (u64_member(receipt, "schema_version") !=
          std::optional<std::uint64_t>(kPremiumReceiptSchemaVersion) ||
      !text_is(receipt, "protocol", kPremiumOpenProtocol) ||
      !text_is(receipt, "typ", kPremiumReceiptTyp) ||
      !text_is(receipt, "purpose", kPremiumReceiptPurpose) ||
      !text_is(receipt, "issuer", kServiceIssuer) ||
      !text_is(receipt, "audience", kServiceAudience) ||
      !text_is(receipt, "product_id", kServiceProductId)) {
    return Err{Failure::Mismatch};
  }

  // The receipt must answer this very request and the binding it was signed for.
  const Json& sent = request.request;
  for (std::string_view name : {"session_id", "activation_epoch", "request_id"}) {
    if (!json_equal(member_or_null(receipt, name), member_or_null(sent, name))) {
      return Err{Failure::Mismatch};
    }
  }
  auto intent = request_intent_of(sent);
  if (!intent) return Err{Failure::Malformed};
  if (!text_is(receipt, "request_intent", *intent)) return Err{Failure::Mismatch};
  const Json& binding = request.pending.binding;
  for (std::string_view name :
       {"account_id", "client_id", "session_id", "activation_epoch", "startup_nonce", "provider",
        "scope"}) {
    if (!json_equal(member_or_null(receipt, name), member_or_null(binding, name))) {
      return Err{Failure::Mismatch};
    }
  }
  // The binding's scope is the one that was sent, so the receipt's is too.
  if (!json_equal(member_or_null(receipt, "scope"),
                  member_or_null(member_or_null(sent, "payload"), "scope"))) {
    return Err{Failure::Mismatch};
  }
  const std::string* premium_id = text_member(receipt, "premium_id");
  if (premium_id == nullptr || !is_binding_id_text(*premium_id)) return Err{Failure::Mismatch};

  auto issued_at = u64_member(receipt, "issued_at");
  auto expires_at = u64_member(receipt, "expires_at");
  if (!issued_at || !expires_at) return Err{Failure::Mismatch};
  if (*issued_at >= *expires_at || !is_within_reply_window(*issued_at, *expires_at, now)) {
    return Err{Failure::TimeWindow};
  }
  return PremiumReceipt{std::move(receipt)};
}

}  // namespace

Json premium_open_binding_value(const PremiumScopeRequest& request) {
  Json binding = Json::object();
  binding["account_id"] = request.account_id;
  binding["activation_epoch"] = request.activation_epoch;
  binding["client_id"] = request.client_id;
  binding["provider"] = request.provider;
  binding["scope"] = premium_scope_to_value(request.scope);
  binding["session_id"] = request.session_id;
  binding["startup_nonce"] = request.startup_nonce;
  return binding;
}

Json pending_open_premium_to_value(const PendingOpenPremium& pending) {
  Json value = Json::object();
  value["binding"] = pending.binding;
  value["request_intent"] = pending.request_intent;
  value["request_bytes"] = pending.request_bytes;
  value["signature"] = pending.signature;
  return value;
}

bool is_current_premium_scope_request(const InstallationSigner& signer, std::uint64_t signed_at,
                                      const PremiumScopeRequest& request) {
  if (request.provider != kPremiumProvider) return false;
  if (request.session_id != signer.session_id() ||
      request.activation_epoch != signer.activation_epoch()) {
    return false;
  }
  if (!is_lower_hex(request.session_id, 32)) return false;
  if (request.activation_epoch == 0 || request.activation_epoch > kMaxSigned64) return false;
  if (signed_at == 0 || signed_at > kMaxSigned64) return false;
  for (const std::string* text :
       {&request.account_id, &request.client_id, &request.startup_nonce}) {
    if (!is_binding_id_text(*text)) return false;
  }
  if (request.scope.empty() || request.scope.size() > kMaxPremiumScopeEntries) return false;
  for (const auto& [rig_id, entry] : request.scope) {
    if (!parse_rig_id(rig_id) || entry.generation == 0 ||
        !is_binding_id_text(entry.proof_id)) {
      return false;
    }
  }
  return true;
}

PricingResult<PremiumRequest> sign_open_premium_request(const InstallationSigner& signer,
                                                        RandomSource& random,
                                                        std::uint64_t signed_at,
                                                        const PremiumScopeRequest& request) {
  if (!is_current_premium_scope_request(signer, signed_at, request)) {
    return Err{Failure::Mismatch};
  }
  try {
    return sign_current(signer, random, signed_at, request);
  } catch (const std::bad_alloc&) {
    return Err{Failure::Malformed};
  } catch (const Json::exception&) {
    return Err{Failure::Malformed};
  }
}

bool check_premium_request(const PremiumRequest& request, const InstallationSigner& client,
                           std::uint64_t now) {
  try {
    const Json& sent = request.request;
    if (!text_is(sent, "operation", kPremiumOpenOperation)) return false;
    if (!text_is(sent, "session_id", client.session_id()) ||
        u64_member(sent, "activation_epoch") != std::optional(client.activation_epoch())) {
      return false;
    }
    auto issued_at = u64_member(sent, "issued_at");
    if (!issued_at || !is_in_send_window(*issued_at, now)) return false;
    if (!verify_value_signature(sent, client.public_key()).ok()) return false;
    if (!verify_value_signature(pending_open_premium_to_value(request.pending),
                                client.public_key())
             .ok()) {
      return false;
    }
    // What is posted is the record's bytes: they must be this request.
    auto bytes = premium_request_bytes(request.pending);
    if (!bytes || bytes->size() > kMaxPremiumRequestBytes) return false;
    auto posted = parse_strict_json(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!posted || !json_equal(*posted, sent)) return false;
    auto intent = request_intent_of(sent);
    return intent && *intent == request.pending.request_intent;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const Json::exception&) {
    return false;
  }
}

PricingResult<PremiumReceipt> verify_premium_receipt(const PremiumRequest& request,
                                                     std::string_view reply,
                                                     const TrustedKeySet& keys,
                                                     std::uint64_t now) {
  if (reply.size() > kMaxPremiumReplyBytes) return Err{Failure::TooLarge};
  try {
    auto parsed = parse_strict_json(reply);
    if (!parsed || !parsed->is_object()) return Err{Failure::Malformed};
    return verify_receipt_tree(request, std::move(*parsed), keys, now);
  } catch (const std::bad_alloc&) {
    return Err{Failure::Malformed};
  } catch (const Json::exception&) {
    return Err{Failure::Malformed};
  }
}

}  // namespace bw
