#include "core/checkin/review_token.h"

#include <array>

#include "core/context/context_failure.h"
#include "core/json/compact_writer.h"
#include "core/json/canonical_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/signature_text.h"
#include "core/util/hex.h"
#include "core/util/saturating.h"
#include "core/util/sha.h"
#include "core/protocol/request_id.h"
#include "core/protocol/value_formats.h"

namespace bw {
namespace {

void write_binding(CompactWriter& w, const ActiveRentalBinding& b) {
  w.begin_object()
      .key("provider").text(b.provider)
      .key("account_id").text(b.account_id)
      .key("grant_id").text(b.grant_id)
      .key("provider_userid").text(b.provider_userid)
      .key("rig_id").text(b.rig_id)
      .key("controller_generation").u64(b.controller_generation)
      .key("controller_proof_id").text(b.controller_proof_id)
      .key("active_rental_id").text(b.active_rental_id)
      .key("observed_at").u64(b.observed_at)
      .key("starts_at").u64(b.starts_at)
      .key("ends_at").u64(b.ends_at)
      .key("length_minutes").u64(b.length_minutes)
      .key("extended_minutes").u64(b.extended_minutes)
      .key("context_digest").text(b.context_digest)
      .end_object();
}

// The rules of every member but the digest and the signature, in the order
// the verification applies them.
bool has_valid_token_members(const ReviewToken& t) {
  return is_valid_active_rental_binding(t.binding) && t.requested_minutes >= 1 &&
         t.requested_minutes <= kMaxRequestedExtensionMinutes &&
         t.schema_version == kReviewTokenSchemaVersion && is_lower_hex(t.installation_id, 64) &&
         is_lower_hex(t.session_id, 32) && t.activation_epoch != 0 &&
         is_wire_identifier(t.request_id) && t.issued_at != 0 && t.issued_at < t.expires_at &&
         t.expires_at - t.issued_at <= kMaxReviewTokenLifetime;
}

}  // namespace

Result<std::string, ReviewFailure> write_review_token(const ReviewToken& t) {
  CompactWriter w;
  w.begin_object()
      .key("schema_version").u64(t.schema_version)
      .key("installation_id").text(t.installation_id)
      .key("session_id").text(t.session_id)
      .key("activation_epoch").u64(t.activation_epoch)
      .key("request_id").text(t.request_id)
      .key("binding");
  write_binding(w, t.binding);
  w.key("requested_minutes").u64(t.requested_minutes)
      .key("issued_at").u64(t.issued_at)
      .key("expires_at").u64(t.expires_at)
      .key("intent_digest").text(t.intent_digest)
      .key("signature").text(t.signature)
      .end_object();
  auto text = w.take();
  if (!text) return Err{ReviewFailure::WriterFailed};
  if (text->size() > kMaxReviewTokenBytes) return Err{ReviewFailure::TooLarge};
  return std::string(text->view());
}

Json review_token_to_value(const ReviewToken& t) {
  Json v = Json::object();
  v["schema_version"] = t.schema_version;
  v["installation_id"] = t.installation_id;
  v["session_id"] = t.session_id;
  v["activation_epoch"] = t.activation_epoch;
  v["request_id"] = t.request_id;
  v["binding"] = active_rental_binding_to_value(t.binding);
  v["requested_minutes"] = t.requested_minutes;
  v["issued_at"] = t.issued_at;
  v["expires_at"] = t.expires_at;
  v["intent_digest"] = t.intent_digest;
  v["signature"] = t.signature;
  return v;
}

std::optional<std::string> rental_extension_intent_digest(const ReviewToken& t) {
  // The domain is a member beside the others, not a {domain, value} wrapper.
  Json intent = Json::object();
  intent["domain"] = kRentalExtensionIntentDomain;
  intent["installation_id"] = t.installation_id;
  intent["session_id"] = t.session_id;
  intent["activation_epoch"] = t.activation_epoch;
  intent["binding"] = active_rental_binding_to_value(t.binding);
  intent["requested_minutes"] = t.requested_minutes;
  auto bytes = canonical_json_bytes(intent);
  if (!bytes) return std::nullopt;
  return sha256_hex(*bytes);
}

Result<ReviewToken, ReviewFailure> sign_rental_extension_review(const InstallationSigner& signer,
                                                                RandomSource& random,
                                                                std::uint64_t issued_at,
                                                                std::uint64_t expires_at,
                                                                const ActiveRentalBinding& binding,
                                                                std::uint32_t requested_minutes) {
  ReviewToken token;
  token.installation_id = signer.installation_hash();
  token.session_id = signer.session_id();
  token.activation_epoch = signer.activation_epoch();
  // A stand-in of the drawn id's length, so every rule is checked before the draw.
  token.request_id = std::string(32, 'A');
  token.binding = binding;
  token.requested_minutes = requested_minutes;
  token.issued_at = issued_at;
  token.expires_at = expires_at;
  if (!has_valid_token_members(token)) return Err{ReviewFailure::Invalid};

  auto id = draw_request_id(random);
  if (!id) return Err{ReviewFailure::NoEntropy};
  token.request_id = std::move(*id);

  auto digest = rental_extension_intent_digest(token);
  if (!digest) return Err{ReviewFailure::Unencodable};
  token.intent_digest = std::move(*digest);
  auto message = canonical_signing_bytes(review_token_to_value(token));
  if (!message) return Err{ReviewFailure::Unencodable};
  token.signature = encode_signature_text(signer.sign(*message));
  if (!verify_rental_extension_intent(token, signer.public_key())) {
    return Err{ReviewFailure::Invalid};
  }

  // Size check only: the text is not kept.
  BW_TRY_STATUS(write_review_token(token));
  return token;
}

bool verify_rental_extension_intent(const ReviewToken& t, const Ed25519PublicKey& key) {
  if (!has_valid_token_members(t)) return false;
  if (!is_lower_hex(t.intent_digest, 64)) return false;
  const auto digest = rental_extension_intent_digest(t);
  if (!digest || *digest != t.intent_digest) return false;
  const auto signature = decode_signature_text(t.signature);
  if (!signature) return false;
  const auto message = canonical_signing_bytes(review_token_to_value(t));
  if (!message) return false;
  return verify_ed25519_strict(key, *message, *signature);
}

bool is_review_token_current(const ReviewToken& token, const InstallationSigner& signer,
                             const ActiveRentalBinding& fresh, std::uint64_t now) {
  return token.installation_id == signer.installation_hash() &&
         token.session_id == signer.session_id() &&
         token.activation_epoch == signer.activation_epoch() &&
         active_rental_bindings_equal(token.binding, fresh) &&
         is_active_rental_binding_fresh(fresh, now) &&
         token.issued_at <= saturating_add(now, kClockAllowance) && now < token.expires_at &&
         verify_rental_extension_intent(token, signer.public_key());
}

}  // namespace bw
