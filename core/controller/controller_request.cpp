#include "core/controller/controller_request.h"

#include <array>

#include "core/protocol/sensitive_text.h"
#include "core/controller/controller_shared.h"
#include "core/json/compact_writer.h"
#include "core/json/canonical_json.h"
#include "core/json/strict_json.h"
#include "core/protocol/signature_text.h"
#include "core/util/hex.h"
#include "core/protocol/value_formats.h"

namespace bw {

ControllerResult<LeaseInputs> make_lease_inputs(std::string account_id, std::string grant_id,
                                                std::string rig_id, std::string proof_id,
                                                std::uint64_t expected_generation) {
  if (!is_wire_identifier(account_id)) return Err{ControllerFailure::Invalid};
  if (!is_lower_hex(grant_id, 32)) return Err{ControllerFailure::Invalid};
  if (!is_lower_hex(proof_id, 32)) return Err{ControllerFailure::Invalid};
  if (!is_positive_u64_text(rig_id)) return Err{ControllerFailure::Invalid};
  if (expected_generation == 0 || expected_generation > kMaxExpectedGeneration) {
    return Err{ControllerFailure::Invalid};
  }
  return LeaseInputs{std::move(account_id), std::move(grant_id), std::move(rig_id),
                     std::move(proof_id), expected_generation};
}

Json original_to_value(const Original& original) {
  Json payload = Json::object();
  payload["provider"] = original.payload.provider;
  payload["rig_id"] = original.payload.rig_id;
  if (original.payload.proof_id) payload["proof_id"] = *original.payload.proof_id;
  payload["expected_generation"] = original.payload.expected_generation;

  Json value = Json::object();
  value["schema_version"] = original.schema_version;
  value["session_id"] = original.session_id;
  value["activation_epoch"] = original.activation_epoch;
  serialize_lease_operation_field(value, "operation", original.operation);
  value["request_id"] = original.request_id;
  value["issued_at"] = original.issued_at;
  value["payload"] = std::move(payload);
  value["signature"] = original.signature;
  return value;
}

ControllerResult<std::string> original_signing_bytes(const Original& original) {
  auto bytes = canonical_signing_bytes(original_to_value(original));
  if (!bytes) return Err{ControllerFailure::Malformed};
  return std::move(bytes).value();
}

void write_original_member(CompactWriter& writer, const Original& original, PayloadOrder order) {
  const ControllerPayload& payload = original.payload;
  writer.begin_object()
      .key("schema_version").u64(original.schema_version)
      .key("session_id").text(original.session_id)
      .key("activation_epoch").u64(original.activation_epoch)
      .key("operation").text(lease_operation_text(original.operation))
      .key("request_id").text(original.request_id)
      .key("issued_at").u64(original.issued_at)
      .key("payload").begin_object()
      .key("provider").text(payload.provider)
      .key("rig_id").text(payload.rig_id);
  if (order == PayloadOrder::Request) {
    if (payload.proof_id) writer.key("proof_id").text(*payload.proof_id);
    writer.key("expected_generation").u64(payload.expected_generation);
  } else {
    writer.key("expected_generation").u64(payload.expected_generation);
    if (payload.proof_id) writer.key("proof_id").text(*payload.proof_id);
  }
  writer.end_object().key("signature").text(original.signature).end_object();
}

ControllerResult<SecretText> write_original(const Original& original, PayloadOrder order) {
  CompactWriter writer;
  write_original_member(writer, original, order);
  auto text = writer.take();
  if (!text) return Err{ControllerFailure::Malformed};
  return std::move(*text);
}

namespace {

// The positional form lists `expected_generation` before the optional `proof_id`.
constexpr std::array<MemberRule, 4> kPayloadRules{{
    {"provider"},
    {"rig_id"},
    {"expected_generation"},
    {"proof_id", true},
}};

std::optional<ControllerPayload> read_payload(const Json& value) {
  auto members = read_record_members(value, kPayloadRules, 3);
  if (!members) return std::nullopt;
  const auto& m = *members;
  ControllerPayload payload;
  auto provider = read_text(m[0]);
  auto rig_id = read_text(m[1]);
  auto generation = read_u64(m[2]);
  if (!provider || !rig_id || !generation) return std::nullopt;
  payload.provider = std::move(*provider);
  payload.rig_id = std::move(*rig_id);
  payload.expected_generation = *generation;
  if (m[3] != nullptr) {
    auto proof_id = read_text(m[3]);
    if (!proof_id) return std::nullopt;
    payload.proof_id = std::move(*proof_id);
  }
  return payload;
}

}  // namespace

ControllerResult<Original> read_original_value(const Json& value) {
  auto members = read_record_members(value, kRequestEnvelopeRules, kRequestEnvelopeRules.size());
  if (!members) return Err{ControllerFailure::Malformed};
  const auto& m = *members;
  auto schema_version = read_u32(m[0]);
  auto session_id = read_text(m[1]);
  auto activation_epoch = read_u64(m[2]);
  auto operation = m[3] ? read_lease_operation(*m[3]) : std::nullopt;
  auto request_id = read_text(m[4]);
  auto issued_at = read_u64(m[5]);
  auto payload = m[6] ? read_payload(*m[6]) : std::nullopt;
  auto signature = read_text(m[7]);
  if (!schema_version || !session_id || !activation_epoch || !operation || !request_id ||
      !issued_at || !payload || !signature) {
    return Err{ControllerFailure::Malformed};
  }
  Original original;
  original.schema_version = *schema_version;
  original.session_id = std::move(*session_id);
  original.activation_epoch = *activation_epoch;
  original.operation = *operation;
  original.request_id = std::move(*request_id);
  original.issued_at = *issued_at;
  original.payload = std::move(*payload);
  original.signature = std::move(*signature);
  return original;
}

ControllerResult<Original> read_original(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) return Err{ControllerFailure::Malformed};
  return read_original_value(*value);
}

ControllerStatus sign_original(Original& original, const InstallationSigner& signer) {
  BW_TRY(auto bytes, original_signing_bytes(original));
  original.signature = encode_signature_text(signer.sign(bytes));
  return Ok<ControllerFailure>();
}

ControllerResult<SecretText> sign_lease_body(Original& original, const InstallationSigner& signer,
                                             RandomSource& random) {
  // The drawn id and the signature have fixed lengths and need no escaping,
  // so a body written with stand-ins of those lengths has the final size:
  // an oversized request is refused before any random byte is used.
  original.request_id = std::string(kControllerRequestIdLength, 'A');
  original.signature = std::string(kSignatureTextLength, 'A');
  {
    BW_TRY(auto sized, write_original(original, PayloadOrder::Request));
    if (sized.size() > kMaxLeaseBodyBytes) return Err{ControllerFailure::Invalid};
  }

  BW_TRY(auto request_id, draw_controller_request_id(random));
  original.request_id = std::move(request_id);
  original.signature.clear();
  BW_TRY_STATUS(sign_original(original, signer));

  BW_TRY(auto body, write_original(original, PayloadOrder::Request));
  if (body.size() > kMaxLeaseBodyBytes) return Err{ControllerFailure::Invalid};
  return body;
}

}  // namespace bw
