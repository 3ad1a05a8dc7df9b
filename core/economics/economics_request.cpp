/*
 * Builds the signed get and put requests and keeps each as a sealed pending record, which the
 * receipt check later compares a reply against. Both builders only form a payload and pass it to
 * sign_economics_request, which signs twice with the installation's key: first the request to be
 * posted, then the record around it. verify_json_signature is the checking side, for a JSON object
 * that carries its own signature.
 */
#include "core/economics/economics_request.h"

#include <algorithm>
#include <span>
#include <utility>

#include "core/economics/economics_payloads.h"
#include "core/json/canonical_json.h"
#include "core/json/json_values.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/request_id.h"
#include "core/protocol/signature_text.h"
#include "core/util/base64.h"
#include "core/util/hex.h"
#include "core/util/sha.h"

namespace bw {

CoreResult<PendingEconomics> build_economics_get_request(const InstallationSigner& client,
                                                        RandomSource& random, std::uint64_t now,
                                                        const EconomicsBinding& binding) {
  GetPayload payload{binding.provider, binding.rig_id, binding.proof_id, binding.generation};
  return sign_economics_request(client, random, now, binding, kEconomicsGetOperation,
                                get_payload_to_value(payload));
}

CoreResult<PendingEconomics> build_economics_put_request(
    const InstallationSigner& client, RandomSource& random, std::uint64_t now,
    const EconomicsBinding& binding, std::uint64_t expected_revision,
    const std::optional<std::string>& expected_economics_reference,
    const OwnerEconomicsWire& economics) {
  // The compare-and-swap arguments agree before anything is drawn or signed.
  if (expected_economics_reference.has_value() != (expected_revision != 0)) {
    return Err{core_error::Invalid};
  }
  if (expected_economics_reference && !is_digest_text(*expected_economics_reference)) {
    return Err{core_error::Invalid};
  }
  // Filled by position. Provider, rig and proof are all strings, so reordering them in PutPayload
  // would still compile here and silently swap their values.
  PutPayload payload{binding.provider,  binding.rig_id,
                     binding.proof_id,  binding.generation,
                     expected_revision, expected_economics_reference,
                     economics};
  Json value;
  try {
    value = put_payload_to_value(payload);
  } catch (const std::exception&) {
    return Err{core_error::Encoding};
  }
  return sign_economics_request(client, random, now, binding, kEconomicsPutOperation,
                                std::move(value));
}

CoreResult<PendingEconomics> sign_economics_request(const InstallationSigner& client,
                                                   RandomSource& random, std::uint64_t now,
                                                   const EconomicsBinding& binding,
                                                   std::string_view operation, Json payload) {
  BW_TRY_STATUS(validate_economics_binding(binding));
  // A binding left over from another session or activation stops here, before a request id is
  // drawn or anything is signed in its name.
  if (binding.session_id != client.session_id() ||
      binding.activation_epoch != client.activation_epoch()) {
    return Err{core_error::Invalid};
  }
  auto request_id = draw_request_id(random);
  if (!request_id) return Err{core_error::Encoding};

  PendingEconomics record;
  try {
    EconomicsRequest envelope;
    envelope.schema_version = kEconomicsSchemaVersion;
    envelope.session_id = client.session_id();
    envelope.activation_epoch = binding.activation_epoch;
    envelope.operation = std::string(operation);
    envelope.request_id = std::move(*request_id);
    envelope.issued_at = now;
    envelope.payload = std::move(payload);
    Json request = economics_request_to_value(envelope);

    // The order matters from here on. The message is formed before the signature is stored; the
    // posted bytes and the intent are taken after it, so both cover the signature, and `request`
    // must not change once they are computed.
    auto message = canonical_signing_bytes(request);
    if (!message.ok()) return Err{core_error::Encoding};
    request["signature"] = encode_signature_text(client.sign(*message));

    // The tree keeps members in byte order of their names, so the compact
    // writer gives exactly the bytes to post.
    auto bytes = compact_json(request);
    if (!bytes.ok()) return Err{core_error::Encoding};
    // The limit applies to the JSON itself; the base64url text kept in the record is about a third
    // longer.
    if (bytes->size() > kMaxEconomicsBytes) return Err{core_error::TooLarge};
    auto intent = json_value_digest(request);
    if (!intent.ok()) return Err{core_error::Encoding};

    record.binding = binding;
    record.request = std::move(request);
    record.request_bytes = base64url_encode(bytes_of(*bytes));
    record.request_intent = std::move(intent).value();
  } catch (const std::exception&) {
    return Err{core_error::Encoding};
  }

  // The seal's bytes are formed from the record, so the binding, request, bytes and intent must be
  // in place first. Verifying at once means a record that does not pass its own check is never
  // handed to the caller.
  auto seal = pending_economics_signing_bytes(record);
  if (!seal.ok()) return Err{core_error::Encoding};
  record.signature = encode_signature_text(client.sign(*seal));
  BW_TRY_STATUS(verify_pending_economics(record, client.public_key()));
  return record;
}

CoreStatus verify_json_signature(const Json& value, const Ed25519PublicKey& key) {
  const std::string* text = text_member(value, "signature");
  if (text == nullptr) return Err{core_error::Signature};
  // Decoding comes before the canonical bytes are formed, so a malformed signature gives Signature
  // even when the value could not be encoded either.
  auto signature = decode_signature_text(*text);
  if (!signature) return Err{core_error::Signature};
  auto message = canonical_signing_bytes(value);
  if (!message.ok()) return Err{core_error::Encoding};
  if (!verify_ed25519_strict_memoized(key, *message, *signature)) {
    return Err{core_error::Signature};
  }
  return Ok<CoreError>();
}

}  // namespace bw
