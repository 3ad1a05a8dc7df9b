#include "core/controller/lease_reply.h"

#include <array>

#include "core/json/record_reader.h"
#include "core/util/saturating.h"
#include "core/controller/controller_reply.h"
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
  const std::optional<LeaseOperation> operation =
      m[10] ? read_lease_operation(*m[10]) : std::nullopt;
  // value_or keeps GCC's -O2 flow analysis from seeing a read of a disengaged optional.
  const bool operation_ok = operation.value_or(LeaseOperation::Release) != LeaseOperation::Release;
  const bool read = take_controller_reply_envelope(m, 20, reply) && operation_ok &&
                    take_text(m[11], reply.provider) && take_text(m[12], reply.rig_id) &&
                    take_text(m[13], reply.account_id) && take_text(m[14], reply.grant_id) &&
                    take_text(m[15], reply.proof_id) &&
                    take_u64(m[16], reply.expected_generation) &&
                    take_u64(m[17], reply.generation) && take_text(m[18], reply.state) &&
                    take_u64(m[19], reply.authority_until);
  if (!read) return Err{ControllerFailure::Malformed};
  reply.operation = operation.value_or(LeaseOperation::Release);
  return reply;
}

Json lease_reply_to_value(const LeaseReply& r) {
  Json v = Json::object();
  controller_reply_envelope_to_value(v, r);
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
  return v;
}

ControllerResult<VerifiedLease> verify_lease_reply(std::string_view body,
                                                   const PreparedLeaseRequest& request,
                                                   const TrustedKeySet& keys,
                                                   std::string_view issuer, std::uint64_t now) {
  BW_TRY(auto read, read_signed_controller_reply<LeaseReply>(body, kMaxLeaseReplyBytes, read_lease_reply,
                                                            lease_reply_to_value, keys));
  const LeaseReply& r = read;

  const std::uint64_t generation_after =
      request.operation == LeaseOperation::Acquire ? saturating_add(request.expected_generation, 1)
                                                   : request.expected_generation;
  const bool matches =
      has_controller_reply_texts(r, kLeaseReplyTyp, kLeaseReplyPurpose, issuer) &&
      // Binding to the request.
      names_controller_request(r, request.installation_id, request.session_id,
                               request.activation_epoch, request.request_id) &&
      r.operation == request.operation && r.provider == kControllerProvider &&
      r.rig_id == request.rig_id && r.account_id == request.account_id &&
      r.grant_id == request.grant_id && r.proof_id == request.proof_id &&
      r.expected_generation == request.expected_generation && r.generation == generation_after &&
      r.state == "active" &&
      // Time window.
      is_current_controller_reply(r.issued_at, r.expires_at, request.issued_at, now) &&
      has_controller_reply_lifetime(r.issued_at, r.expires_at) && r.authority_until > now &&
      r.authority_until >= r.expires_at && r.authority_until <= saturating_add(r.issued_at, 300);
  if (!matches) return Err{ControllerFailure::Mismatch};

  return VerifiedLease{r.installation_id, r.session_id, r.account_id,  r.grant_id,
                       r.rig_id,          r.proof_id,   r.generation,  r.activation_epoch,
                       r.authority_until, r.operation};
}

}  // namespace bw
