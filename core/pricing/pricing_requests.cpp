/*
 * Builds signed pricing requests in layers. sign_protocol_request makes and signs the envelope but
 * does not judge its inputs; sign_pricing_request checks them, calls it and wraps the result in a
 * signed Pending record. sign_pricing_recover_request builds a payload around an earlier record
 * and goes back through sign_pricing_request, so a recovery meets the same checks as other
 * requests. Nothing is kept between calls: identity comes from the signer passed in and fresh
 * request ids from the random source.
 */
#include "core/pricing/pricing_requests.h"

#include <array>
#include <utility>

#include "core/json/canonical_json.h"
#include "core/json/json_values.h"
#include "core/pricing/request_payloads.h"
#include "core/protocol/binding_checks.h"
#include "core/protocol/signature_text.h"
#include "core/protocol/value_signature.h"

namespace bw {
namespace {

constexpr std::array<std::string_view, 13> kExpectationMembers = {
    "item_digest",           "challenge_id",           "execution_id",
    "fx_reference",          "cohort_digest",          "candidate_price",
    "authority_until",       "recommendation_id",      "market_snapshot_id",
    "economics_reference",   "pricing_context_digest", "commercial_policy_digest",
    "effective_settings_digest"};

constexpr std::size_t kMaxExpectationText = 128;

bool is_pricing_operation(std::string_view operation) {
  return operation == "pricing_permit" || operation == "pricing_recover" ||
         operation == "pricing_challenge" || operation == "pricing_recommend";
}

bool is_expectation_name(std::string_view name) {
  for (std::string_view allowed : kExpectationMembers) {
    if (name == allowed) return true;
  }
  return false;
}

// A value that reads as an unsigned integer passes at once; otherwise it must be a string. The
// limit counts bytes: 128 pass, 129 are refused.
bool is_expectation_value(const Json& value) {
  if (as_u64(value)) return true;
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() > kMaxExpectationText) return false;
  for (char c : text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and slip
    // under the comparison.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool is_valid_request_expectation(const Json& expected) {
  if (!expected.is_object()) return false;
  for (const auto& [name, value] : expected.items()) {
    if (!is_expectation_name(name)) return false;
  }
  for (const auto& [name, value] : expected.items()) {
    if (!is_expectation_value(value)) return false;
  }
  return true;
}

PricingResult<Json> sign_protocol_request(const InstallationSigner& signer, RandomSource& random,
                                          std::string_view protocol, std::string_view operation,
                                          std::uint64_t issued_at, Json payload) {
  auto request_id = draw_request_id(random);
  if (!request_id) return Err{PricingFailure::Malformed};

  Json request = Json::object();
  request["schema_version"] = kPricingRequestSchemaVersion;
  request["protocol"] = std::string(protocol);
  request["session_id"] = signer.session_id();
  request["activation_epoch"] = signer.activation_epoch();
  request["operation"] = std::string(operation);
  request["request_id"] = std::move(*request_id);
  request["issued_at"] = issued_at;
  request["payload"] = std::move(payload);

  // The signing bytes are taken while the request has its other eight members but no `signature`,
  // since a signature cannot cover itself. A member set after this point would not be covered
  // either.
  auto signing_bytes = canonical_signing_bytes(request);
  if (!signing_bytes) return Err{PricingFailure::Malformed};
  request["signature"] = encode_signature_text(signer.sign(*signing_bytes));
  return request;
}

PricingResult<Pending> sign_pricing_request(const InstallationSigner& signer,
                                            RandomSource& random, std::uint64_t issued_at,
                                            std::string_view operation, Binding binding,
                                            Json payload, Json expected) {
  // Every input is checked before a random byte is drawn.
  if (!is_valid_pricing_binding(binding)) return Err{PricingFailure::Mismatch};
  // The envelope takes session and epoch from the signer, while the record keeps the binding. If
  // they differed, check_request_rules would refuse the stored record when it is decoded.
  if (binding.session_id != signer.session_id() ||
      binding.activation_epoch != signer.activation_epoch()) {
    return Err{PricingFailure::Mismatch};
  }
  if (!is_pricing_operation(operation)) return Err{PricingFailure::Mismatch};
  if (!is_valid_pricing_request_payload(operation, payload)) return Err{PricingFailure::Mismatch};
  if (!is_valid_request_expectation(expected)) return Err{PricingFailure::Mismatch};
  // An extra rule for permits, on top of the general expectation check. check_pricing_request
  // applies it again at decoding, with the flag set to true.
  if (operation == "pricing_permit" && !is_valid_permit_expectation(expected, false)) {
    return Err{PricingFailure::Mismatch};
  }

  // The payload is moved away here, so it has to be validated before this call.
  BW_TRY(auto request, sign_protocol_request(signer, random, kPricingProtocol, operation, issued_at,
                                            std::move(payload)));

  // Signs the record with the same key and refuses a stored text over the limit.
  return sign_pending_record(signer, std::move(binding), std::move(request), std::move(expected),
                             std::nullopt);
}

PricingResult<Pending> sign_pricing_recover_request(const InstallationSigner& signer,
                                                    RandomSource& random,
                                                    std::uint64_t issued_at,
                                                    const Pending& original) {
  // A pricing recover request can only ever be paired with a pricing-protocol original.
  if (is_listing_update_pending(original)) return Err{PricingFailure::Mismatch};

  // This one value form is both verified and later moved into the payload, so what the recovery
  // carries is exactly what was checked.
  auto original_value = pending_to_value(original);
  if (!original_value) return Err{PricingFailure::Malformed};
  // A retained record that this installation did not sign is never recovered.
  BW_TRY_STATUS(verify_value_signature(*original_value, signer.public_key()));

  // The recovery speaks for the original's session and epoch, not the current ones.
  auto original_signer =
      bind_installation_signer(signer.key(), original.binding.session_id,
                               original.binding.activation_epoch, signer.installation_hash());
  if (!original_signer) return Err{PricingFailure::Mismatch};

  Binding binding = original.binding;
  auto intent = pending_request_digest(original);
  // The digest ties the recovery to the original's request, not just to its id;
  // verify_pricing_recovery_reply recomputes it and compares.
  if (!intent) return Err{PricingFailure::Malformed};

  Json payload = Json::object();
  payload["original_request_id"] = std::string(pending_request_id(original));
  payload["original_intent"] = std::move(*intent);
  // verify_pricing_tombstone compares this member with the original record's whole value form, so
  // it must be carried unchanged.
  payload["original_pending"] = std::move(*original_value);

  // Passes original_signer, not signer: with the signer at epoch 7 and an original from epoch 5,
  // the session and epoch check would otherwise return Mismatch. The expectation is the empty
  // object, which that check accepts.
  return sign_pricing_request(*original_signer, random, issued_at, "pricing_recover",
                              std::move(binding), std::move(payload), Json::object());
}

}  // namespace bw
