#include "core/controller/lease_reply.h"

#include <array>

#include "core/controller/controller_json.h"
#include "core/controller/reply_signature.h"
#include "core/json/strict_json.h"

namespace bw {

namespace {

constexpr std::array<MemberRule, 24> kLeaseReplyRules{{
    {"typ"},         {"schema_version"},      {"issuer"},     {"audience"},
    {"product_id"},  {"purpose"},             {"installation_id"}, {"session_id"},
    {"activation_epoch"}, {"request_id"},     {"operation"},  {"provider"},
    {"rig_id"},      {"account_id"},          {"grant_id"},   {"proof_id"},
    {"expected_generation"}, {"generation"},  {"state"},      {"authority_until"},
    {"issued_at"},   {"expires_at"},          {"signing_key_id"}, {"signature"},
}};

}  // namespace

ControllerResult<LeaseReply> read_lease_reply(std::string_view body) {
  auto value = parse_strict_json(body);
  if (!value) return Err{ControllerFailure::Malformed};
  auto members = read_record_members(*value, kLeaseReplyRules, kLeaseReplyRules.size());
  if (!members) return Err{ControllerFailure::Malformed};
  const auto& m = *members;
  LeaseReply reply;
  auto schema_version = read_u32(m[1]);
  const std::optional<LeaseOperation> operation =
      m[10] ? read_lease_operation(*m[10]) : std::nullopt;
  // value_or keeps GCC's -O2 flow analysis from seeing a read of a disengaged optional.
  const bool operation_ok = operation.value_or(LeaseOperation::Release) != LeaseOperation::Release;
  const bool read = take_text(m[0], reply.typ) && schema_version &&
                    take_text(m[2], reply.issuer) && take_text(m[3], reply.audience) &&
                    take_text(m[4], reply.product_id) && take_text(m[5], reply.purpose) &&
                    take_text(m[6], reply.installation_id) && take_text(m[7], reply.session_id) &&
                    take_u64(m[8], reply.activation_epoch) && take_text(m[9], reply.request_id) &&
                    operation_ok &&
                    take_text(m[11], reply.provider) && take_text(m[12], reply.rig_id) &&
                    take_text(m[13], reply.account_id) && take_text(m[14], reply.grant_id) &&
                    take_text(m[15], reply.proof_id) &&
                    take_u64(m[16], reply.expected_generation) &&
                    take_u64(m[17], reply.generation) && take_text(m[18], reply.state) &&
                    take_u64(m[19], reply.authority_until) && take_u64(m[20], reply.issued_at) &&
                    take_u64(m[21], reply.expires_at) && take_text(m[22], reply.signing_key_id) &&
                    take_text(m[23], reply.signature);
  if (!read) return Err{ControllerFailure::Malformed};
  reply.schema_version = *schema_version;
  reply.operation = operation.value_or(LeaseOperation::Release);
  return reply;
}

Json lease_reply_to_value(const LeaseReply& r) {
  Json v = Json::object();
  v["typ"] = r.typ;
  v["schema_version"] = r.schema_version;
  v["issuer"] = r.issuer;
  v["audience"] = r.audience;
  v["product_id"] = r.product_id;
  v["purpose"] = r.purpose;
  v["installation_id"] = r.installation_id;
  v["session_id"] = r.session_id;
  v["activation_epoch"] = r.activation_epoch;
  v["request_id"] = r.request_id;
  serialize_lease_operation_field(v, "operation", r.operation);
  v["provider"] = r.provider;
  v["rig_id"] = r.rig_id;
  v["account_id"] = r.account_id;
  v["grant_id"] = r.grant_id;
  v["proof_id"] = r.proof_id;
  v["expected_generation"] = r.expected_generation;
  v["generation"] = r.generation;
  v["state"] = r.state;
  v["authority_until"] = r.authority_until;
  v["issued_at"] = r.issued_at;
  v["expires_at"] = r.expires_at;
  v["signing_key_id"] = r.signing_key_id;
  v["signature"] = r.signature;
  return v;
}

ControllerResult<VerifiedLease> verify_lease_reply(std::string_view body,
                                                   const PreparedLeaseRequest& request,
                                                   const TrustedKeySet& keys,
                                                   std::string_view issuer, std::uint64_t now) {
  if (body.size() > kMaxLeaseReplyBytes) return Err{ControllerFailure::Malformed};
  auto read = read_lease_reply(body);
  if (!read) return Err{read.error()};
  const LeaseReply& r = *read;
  if (auto signature = check_controller_reply_signature(lease_reply_to_value(r), r.signing_key_id,
                                                        r.signature, keys);
      !signature) {
    return Err{signature.error()};
  }

  const std::uint64_t generation_after =
      request.operation == LeaseOperation::Acquire ? saturating_add(request.expected_generation, 1)
                                                   : request.expected_generation;
  const bool matches =
      // Envelope.
      r.typ == kLeaseReplyTyp && r.schema_version == kControllerSchemaVersion &&
      r.issuer == issuer && r.audience == kControllerAudience &&
      r.product_id == kControllerProductId && r.purpose == kLeaseReplyPurpose &&
      // Binding to the request.
      r.installation_id == request.installation_id && r.session_id == request.session_id &&
      r.activation_epoch == request.activation_epoch && r.request_id == request.request_id &&
      r.operation == request.operation && r.provider == kControllerProvider &&
      r.rig_id == request.rig_id && r.account_id == request.account_id &&
      r.grant_id == request.grant_id && r.proof_id == request.proof_id &&
      r.expected_generation == request.expected_generation && r.generation == generation_after &&
      r.state == "active" &&
      // Time window.
      r.issued_at >= saturating_sub(request.issued_at, 5) && r.issued_at <= saturating_add(now, 5) &&
      r.expires_at > now && r.expires_at > r.issued_at &&
      r.expires_at <= saturating_add(r.issued_at, 30) && r.authority_until > now &&
      r.authority_until >= r.expires_at && r.authority_until <= saturating_add(r.issued_at, 300);
  if (!matches) return Err{ControllerFailure::Mismatch};

  return VerifiedLease{r.installation_id, r.session_id, r.account_id,  r.grant_id,
                       r.rig_id,          r.proof_id,   r.generation,  r.activation_epoch,
                       r.authority_until, r.operation};
}

}  // namespace bw
