/*
 * Decodes stored claim and not-sent requests and checks them against the prepared authority they
 * name. Reading judges shape only: read_request bounds and parses the text, read_envelope takes
 * the common members and a payload reader takes the rest. The check functions then compare the
 * typed request with the authority and verify the signature last. The signed bytes are rebuilt
 * from the typed request instead of being cut from the text, so a field that is read but left out
 * of the value form would break verification. Both kinds share the templates and differ in
 * payload, operation name and one expiry rule.
 */
#include "core/pricing/claim_request.h"

#include <algorithm>
#include <limits>

#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/request_envelope.h"
#include "core/protocol/signature_text.h"
#include "core/protocol/value_formats.h"

namespace bw {
namespace {

// The members both requests share, apart from the payload.
struct EnvelopeMembers {
  std::uint32_t schema_version = 0;
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  std::string operation;
  std::string request_id;
  std::uint64_t issued_at = 0;
  std::string signature;
};

// Exactly the eight members with their JSON forms; the payload is left to
// the caller. Nothing on any departure.
std::optional<EnvelopeMembers> read_envelope(const Json& tree) {
  // This test also guarantees that `payload` exists, which is why its pointer is dereferenced
  // without a null check below and again in read_request.
  if (!has_exact_members(tree, {"schema_version", "session_id", "activation_epoch", "operation",
                                "request_id", "issued_at", "payload", "signature"})) {
    return std::nullopt;
  }
  EnvelopeMembers out;
  auto schema_version = u64_member(tree, "schema_version");
  auto epoch = u64_member(tree, "activation_epoch");
  auto issued_at = u64_member(tree, "issued_at");
  const std::string* session_id = text_member(tree, "session_id");
  const std::string* operation = text_member(tree, "operation");
  const std::string* request_id = text_member(tree, "request_id");
  const std::string* signature = text_member(tree, "signature");
  // The range test must come before the narrowing cast: 4294967298 would otherwise become 2 and
  // pass as the supported schema version. The payload has to be an object here because the payload
  // readers also take an array form, which a stored request may not use.
  if (!schema_version || *schema_version > std::numeric_limits<std::uint32_t>::max() || !epoch ||
      !issued_at || session_id == nullptr || operation == nullptr || request_id == nullptr ||
      signature == nullptr || !find_member(tree, "payload")->is_object()) {
    return std::nullopt;
  }
  out.schema_version = static_cast<std::uint32_t>(*schema_version);
  out.session_id = *session_id;
  out.activation_epoch = *epoch;
  out.operation = *operation;
  out.request_id = *request_id;
  out.issued_at = *issued_at;
  out.signature = *signature;
  return out;
}

// Leaves `payload` untouched, since its type differs between the requests; read_request assigns it
// separately. The strings are moved out, so `in` must not be read afterwards.
template <class Request>
void copy_envelope(Request& out, EnvelopeMembers&& in) {
  out.schema_version = in.schema_version;
  out.session_id = std::move(in.session_id);
  out.activation_epoch = in.activation_epoch;
  out.operation = std::move(in.operation);
  out.request_id = std::move(in.request_id);
  out.issued_at = in.issued_at;
  out.signature = std::move(in.signature);
}

// Steps shared by both checks, up to and including the payload's three
// references to the authority.
template <class Request>
std::uint8_t check_envelope(const Request& request, const PreparedAuthority& authority,
                            std::string_view operation) {
  // The authority is judged first so that its own failure code is returned, not a Mismatch from
  // comparing against an invalid authority.
  const std::uint8_t verdict = is_valid_prepared_authority(authority);
  if (verdict != kCheckPassed) return verdict;
  const std::uint8_t mismatch = code_of(PricingFailure::Mismatch);
  if (request.schema_version != 2) return mismatch;
  if (request.operation != operation) return mismatch;
  if (request.session_id != authority.session_id) return mismatch;
  if (request.activation_epoch != authority.activation_epoch) return mismatch;
  // The authority holds nothing to compare these two with, so request_id is only checked for its
  // format and issued_at for being set.
  if (!is_opaque_id(request.request_id)) return mismatch;
  if (request.issued_at == 0) return mismatch;
  if (request.payload.execution_id != authority.execution_id ||
      request.payload.item_digest != authority.item_digest ||
      request.payload.permit_id != authority.permit_id) {
    return mismatch;
  }
  return kCheckPassed;
}

// The signature steps: decoding, signed bytes, length, strict verification
// directly (stored requests are read once per load; no memo).
std::uint8_t check_signature(std::string_view signature_text,
                             const Result<std::string, CanonicalFailure>& signed_bytes,
                             const Ed25519PublicKey& key) {
  // The order of the steps decides which code is reported when several things are wrong:
  // undecodable signature text gives Signature even if the signed bytes could not be formed
  // either.
  auto bytes = decode_signature_bytes(signature_text);
  if (!bytes) return code_of(PricingFailure::Signature);
  // Must stay ahead of the verification, which dereferences signed_bytes.
  if (!signed_bytes.ok()) return code_of(PricingFailure::Malformed);
  Ed25519Signature signature{};
  // Guards the copy below, which writes as many bytes as were decoded into a fixed-size array.
  if (bytes->size() != signature.size()) return code_of(PricingFailure::Signature);
  std::copy(bytes->begin(), bytes->end(), signature.begin());
  if (!verify_ed25519_strict(key, *signed_bytes, signature)) {
    return code_of(PricingFailure::Signature);
  }
  return kCheckPassed;
}

// ReadPayload supplies the only part that depends on the request kind. The result has the right
// shape but is unverified; callers must still run the matching check function.
template <class Request, class ReadPayload>
PricingResult<Request> read_request(std::string_view text, ReadPayload read_payload) {
  if (text.size() > kMaxClaimRequestBytes) return Err{PricingFailure::TooLarge};
  auto tree = parse_strict_json(text);
  if (!tree) return Err{PricingFailure::Malformed};
  auto envelope = read_envelope(*tree);
  if (!envelope) return Err{PricingFailure::Malformed};
  auto payload = read_payload(*find_member(*tree, "payload"));
  if (!payload) return Err{PricingFailure::Malformed};
  Request out;
  copy_envelope(out, std::move(*envelope));
  out.payload = std::move(*payload);
  return out;
}

}  // namespace

// The signature is part of this form; the signing-bytes functions rely on canonical_signing_bytes
// to leave it out.
Json claim_request_to_value(const ClaimRequest& request) {
  Json value = request_envelope_value(request);
  claim_payload_to_value(value, request.payload);
  return value;
}

Json not_sent_request_to_value(const NotSentRequest& request) {
  Json value = request_envelope_value(request);
  not_sent_payload_to_value(value, request.payload);
  return value;
}

Result<std::string, CanonicalFailure> claim_request_signing_bytes(const ClaimRequest& request) {
  return canonical_signing_bytes(claim_request_to_value(request));
}

Result<std::string, CanonicalFailure> not_sent_request_signing_bytes(
    const NotSentRequest& request) {
  return canonical_signing_bytes(not_sent_request_to_value(request));
}

std::uint8_t check_claim_request(const ClaimRequest& request, const PreparedAuthority& authority,
                                 const Ed25519PublicKey& installation_key) {
  // Comparisons run before the signature work, so a request for another authority reports Mismatch
  // whether or not its signature verifies, and its signed bytes are not built.
  const std::uint8_t verdict = check_envelope(request, authority, kClaimOperation);
  if (verdict != kCheckPassed) return verdict;
  return check_signature(request.signature, claim_request_signing_bytes(request),
                         installation_key);
}

std::uint8_t check_not_sent_request(const NotSentRequest& request,
                                    const PreparedAuthority& authority,
                                    const Ed25519PublicKey& installation_key) {
  const std::uint8_t verdict = check_envelope(request, authority, kNotSentOperation);
  if (verdict != kCheckPassed) return verdict;
  // Expiry can only be claimed from authority_until onward. With authority_until at 1000, a
  // request issued at 999 is a Mismatch, while one issued at 1000 goes on to the signature check.
  // The other two reasons have no time bound here.
  if (request.payload.reason == PreClaimNotSentReason::ExpiredAuthority &&
      request.issued_at < authority.authority_until) {
    return code_of(PricingFailure::Mismatch);
  }
  return check_signature(request.signature, not_sent_request_signing_bytes(request),
                         installation_key);
}

PricingResult<ClaimRequest> decode_claim_request(std::string_view text,
                                                 const PreparedAuthority& authority,
                                                 const Ed25519PublicKey& installation_key) {
  BW_TRY(auto request, read_request<ClaimRequest>(text, read_claim_payload));
  const std::uint8_t verdict = check_claim_request(request, authority, installation_key);
  // The cast is valid only once kCheckPassed is excluded: 255 is the pass marker, and the other
  // verdicts are PricingFailure codes.
  if (verdict != kCheckPassed) return Err{static_cast<PricingFailure>(verdict)};
  return request;
}

PricingResult<NotSentRequest> decode_not_sent_request(std::string_view text,
                                                      const PreparedAuthority& authority,
                                                      const Ed25519PublicKey& installation_key) {
  BW_TRY(auto request, read_request<NotSentRequest>(text, read_not_sent_payload));
  // This check must match the request kind, as it fixes the expected operation name and applies
  // the expiry rule.
  const std::uint8_t verdict = check_not_sent_request(request, authority, installation_key);
  if (verdict != kCheckPassed) return Err{static_cast<PricingFailure>(verdict)};
  return request;
}

}  // namespace bw
