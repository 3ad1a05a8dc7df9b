/*
 * Turns the records of a price execution into their JSON form. A request goes through two steps:
 * signing fills its signature from the signing bytes, then writing joins the envelope by hand
 * around the payload taken from the request's value tree. Sign first, because the writer copies
 * whatever signature the request holds at that moment. Both request types share the same two
 * templates, while the authority gets a value tree and is neither signed nor written as text here.
 */
#include "testing/provider_price_texts.h"

#include "core/json/canonical_json.h"
#include "core/protocol/signature_text.h"

namespace bw {
namespace {

void put_optional(Json& value, const char* name, const std::optional<std::string>& text) {
  // An absent text adds no member at all, rather than a null one.
  if (text) value[name] = *text;
}

template <class Request>
PricingStatus sign_request(Request& request, const Result<std::string, CanonicalFailure>& bytes,
                           const InstallationSigner& signer) {
  // Returning before the assignment leaves the request's earlier signature untouched on failure.
  if (!bytes.ok()) return Err{PricingFailure::Malformed};
  request.signature = encode_signature_text(signer.sign(*bytes));
  return Ok<PricingFailure>();
}

template <class Request>
PricingResult<std::string> write_text(const Request& request, const Json& payload) {
  // Strings go through compact_json for their quotes and escapes; the numbers need neither and are
  // written with std::to_string.
  auto session_id = compact_json(Json(request.session_id));
  auto operation = compact_json(Json(request.operation));
  auto request_id = compact_json(Json(request.request_id));
  auto payload_text = compact_json(payload);  // its names sort in declaration order
  auto signature = compact_json(Json(request.signature));
  // All five results are checked before any output is built, so a failure never yields partial
  // text.
  if (!session_id.ok() || !operation.ok() || !request_id.ok() || !payload_text.ok() ||
      !signature.ok()) {
    return Err{PricingFailure::Malformed};
  }
  // Joining by hand keeps the envelope in declaration order, where sorted names would put
  // activation_epoch first. With schema version 1 and session `s1` the text begins
  // {"schema_version":1,"session_id":"s1".
  std::string out = "{\"schema_version\":" + std::to_string(request.schema_version);
  out += ",\"session_id\":" + *session_id;
  out += ",\"activation_epoch\":" + std::to_string(request.activation_epoch);
  out += ",\"operation\":" + *operation;
  out += ",\"request_id\":" + *request_id;
  out += ",\"issued_at\":" + std::to_string(request.issued_at);
  out += ",\"payload\":" + *payload_text;
  out += ",\"signature\":" + *signature;
  out += '}';
  return out;
}

}  // namespace

// Digests are copied as they stand, not computed from the other members, so a caller that changes
// a field must also update the digests that depend on it.
Json prepared_authority_to_value(const PreparedAuthority& a) {
  Json value = Json::object();
  value["protocol"] = a.protocol;
  value["account_id"] = a.account_id;
  value["client_id"] = a.client_id;
  value["session_id"] = a.session_id;
  value["activation_epoch"] = a.activation_epoch;
  value["startup_nonce"] = a.startup_nonce;
  value["provider"] = a.provider;
  value["provider_userid"] = a.provider_userid;
  value["rig_id"] = a.rig_id;
  value["generation"] = a.generation;
  value["policy_digest"] = a.policy_digest;
  put_optional(value, "economics_reference", a.economics_reference);
  put_optional(value, "effective_settings_digest", a.effective_settings_digest);
  put_optional(value, "commercial_policy_digest", a.commercial_policy_digest);
  put_optional(value, "fx_reference", a.fx_reference);
  value["currency"] = a.currency;
  value["unit"] = a.unit;
  value["candidate_price"] = a.candidate_price;
  value["execution_id"] = a.execution_id;
  value["permit_id"] = a.permit_id;
  value["recommendation_id"] = a.recommendation_id;
  value["item_digest"] = a.item_digest;
  value["recommendation_digest"] = a.recommendation_digest;
  value["permit_digest"] = a.permit_digest;
  value["authority_digest"] = a.authority_digest;
  value["authority_until"] = a.authority_until;
  return value;
}

PricingStatus sign_claim_request(ClaimRequest& request, const InstallationSigner& signer) {
  return sign_request(request, claim_request_signing_bytes(request), signer);
}

PricingStatus sign_not_sent_request(NotSentRequest& request, const InstallationSigner& signer) {
  return sign_request(request, not_sent_request_signing_bytes(request), signer);
}

PricingResult<std::string> write_claim_request_text(const ClaimRequest& request) {
  // Just the payload subtree is used; write_text reads the envelope members from the request
  // itself.
  return write_text(request, claim_request_to_value(request)["payload"]);
}

PricingResult<std::string> write_not_sent_request_text(const NotSentRequest& request) {
  return write_text(request, not_sent_request_to_value(request)["payload"]);
}

}  // namespace bw
