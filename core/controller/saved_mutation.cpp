#include "core/controller/saved_mutation.h"

#include <array>

#include "core/controller/controller_shared.h"
#include "core/json/compact_writer.h"
#include "core/util/utf8.h"
#include "core/json/strict_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/signature_text.h"
#include "core/protocol/value_formats.h"
#include "core/util/hex.h"
#include "core/util/sha.h"

namespace bw {

namespace {

constexpr std::array<MemberRule, 5> kSavedMutationRules{{
    {"schema_version"},
    {"installation_id"},
    {"account_id"},
    {"grant_id"},
    {"body"},
}};

// Stands in for the proof id a release does not carry, so that its inputs
// are checked like those of the other operations.
const std::string kAbsentProofId(32, '0');

}  // namespace

ControllerResult<Original> decode_saved_controller_request(const SavedMutation& saved) {
  if (saved.schema_version != kSavedMutationSchemaVersion) return Err{ControllerFailure::Invalid};
  if (!is_lower_hex(saved.installation_id, 64)) return Err{ControllerFailure::Invalid};
  if (saved.body.size() > kMaxLeaseBodyBytes) return Err{ControllerFailure::Invalid};
  BW_TRY(auto read, read_original(saved.body));
  Original original = std::move(read);
  const ControllerPayload& payload = original.payload;

  if (!make_lease_inputs(saved.account_id, saved.grant_id, payload.rig_id,
                         payload.proof_id.value_or(kAbsentProofId), payload.expected_generation)) {
    return Err{ControllerFailure::Invalid};
  }
  const bool valid = original.schema_version == kControllerSchemaVersion &&
                     is_lower_hex(original.session_id, 32) && original.activation_epoch >= 1 &&
                     original.activation_epoch <= kMaxSignedU64 &&
                     original.issued_at <= kMaxSignedU64 && is_opaque_id(original.request_id) &&
                     payload.provider == kControllerProvider &&
                     (original.operation == LeaseOperation::Release) == !payload.proof_id.has_value();
  if (!valid) return Err{ControllerFailure::Invalid};
  return original;
}

ControllerResult<SavedMutation> build_saved_mutation(std::string_view body,
                                                     std::string_view installation_id,
                                                     std::string_view account_id,
                                                     std::string_view grant_id) {
  SavedMutation saved{kSavedMutationSchemaVersion, std::string(installation_id),
                      std::string(account_id), std::string(grant_id), std::string(body)};
  if (!is_valid_utf8(saved.body)) return Err{ControllerFailure::Malformed};
  BW_TRY_STATUS(decode_saved_controller_request(saved));
  return saved;
}

ControllerResult<SavedMutation> build_lease_saved_mutation(const PreparedLeaseRequest& request) {
  return build_saved_mutation(request.body.view(), request.installation_id, request.account_id,
                              request.grant_id);
}

ControllerResult<SavedMutation> build_release_saved_mutation(const PreparedRelease& release) {
  return build_saved_mutation(release.body.view(), release.lease.installation_id,
                              release.lease.account_id, release.lease.grant_id);
}

ControllerResult<std::string> encode_saved_mutation(const SavedMutation& saved) {
  BW_TRY_STATUS(decode_saved_controller_request(saved));
  CompactWriter writer;
  writer.begin_object()
      .key("schema_version").u64(saved.schema_version)
      .key("installation_id").text(saved.installation_id)
      .key("account_id").text(saved.account_id)
      .key("grant_id").text(saved.grant_id)
      .key("body").text(saved.body)
      .end_object();
  auto text = writer.take();
  if (!text || text->size() > kMaxSavedMutationBytes) return Err{ControllerFailure::Malformed};
  return to_plain_string(*text);
}

ControllerResult<SavedMutation> decode_saved_mutation(std::string_view text,
                                                      const Ed25519PublicKey& installation_key) {
  if (text.size() > kMaxSavedMutationBytes) return Err{ControllerFailure::Malformed};
  auto value = parse_strict_json(text);
  if (!value) return Err{ControllerFailure::Malformed};
  auto members = read_record_members(*value, kSavedMutationRules, kSavedMutationRules.size());
  if (!members) return Err{ControllerFailure::Malformed};
  const auto& m = *members;
  SavedMutation saved;
  auto schema_version = read_u32(m[0]);
  if (!schema_version || !take_text(m[1], saved.installation_id) ||
      !take_text(m[2], saved.account_id) || !take_text(m[3], saved.grant_id) ||
      !take_text(m[4], saved.body)) {
    return Err{ControllerFailure::Malformed};
  }
  saved.schema_version = *schema_version;

  BW_TRY(auto original, decode_saved_controller_request(saved));
  if (saved.installation_id != installation_hash_of(installation_key)) {
    return Err{ControllerFailure::Invalid};
  }
  auto signature = decode_signature_text(original.signature);
  if (!signature) return Err{ControllerFailure::BadSignature};
  auto message = original_signing_bytes(original);
  if (!message) return Err{ControllerFailure::Malformed};
  if (!verify_ed25519_strict(installation_key, *message, *signature)) {
    return Err{ControllerFailure::BadSignature};
  }
  return saved;
}

ControllerResult<std::string> saved_request_request_id(const SavedMutation& saved) {
  BW_TRY(auto original, decode_saved_controller_request(saved));
  return std::move(original.request_id);
}

ControllerResult<std::string> saved_request_rig_id(const SavedMutation& saved) {
  BW_TRY(auto original, decode_saved_controller_request(saved));
  return std::move(original.payload.rig_id);
}

}  // namespace bw
