#include "core/controller/release_reply.h"

#include <array>

#include "core/controller/controller_json.h"
#include "core/controller/controller_request.h"
#include "core/controller/lease_reply.h"
#include "core/controller/reply_signature.h"
#include "core/json/strict_json.h"

namespace bw {

namespace {

constexpr std::array<MemberRule, 24> kReleaseReplyRules{{
    {"typ"},         {"schema_version"},      {"issuer"},     {"audience"},
    {"product_id"},  {"purpose"},             {"installation_id"}, {"session_id"},
    {"activation_epoch"}, {"request_id"},     {"operation"},  {"provider"},
    {"rig_id"},      {"account_id"},          {"grant_id"},   {"expected_generation"},
    {"generation"},  {"state"},               {"authority_until"}, {"drain_pending"},
    {"issued_at"},   {"expires_at"},          {"signing_key_id"}, {"signature"},
}};

}  // namespace

ControllerResult<ReleaseReply> deserialize_release_reply(std::string_view body) {
  auto value = parse_strict_json(body);
  if (!value) return Err{ControllerFailure::Malformed};
  auto members = read_record_members(*value, kReleaseReplyRules, kReleaseReplyRules.size());
  if (!members) return Err{ControllerFailure::Malformed};
  const auto& m = *members;
  ReleaseReply reply;
  auto schema_version = read_u32(m[1]);
  auto drain_pending = read_bool(m[19]);
  const bool read = take_text(m[0], reply.typ) && schema_version &&
                    take_text(m[2], reply.issuer) && take_text(m[3], reply.audience) &&
                    take_text(m[4], reply.product_id) && take_text(m[5], reply.purpose) &&
                    take_text(m[6], reply.installation_id) && take_text(m[7], reply.session_id) &&
                    take_u64(m[8], reply.activation_epoch) && take_text(m[9], reply.request_id) &&
                    take_text(m[10], reply.operation) && take_text(m[11], reply.provider) &&
                    take_text(m[12], reply.rig_id) && take_text(m[13], reply.account_id) &&
                    take_text(m[14], reply.grant_id) &&
                    take_u64(m[15], reply.expected_generation) &&
                    take_u64(m[16], reply.generation) && take_text(m[17], reply.state) &&
                    take_u64(m[18], reply.authority_until) && drain_pending &&
                    take_u64(m[20], reply.issued_at) && take_u64(m[21], reply.expires_at) &&
                    take_text(m[22], reply.signing_key_id) && take_text(m[23], reply.signature);
  if (!read) return Err{ControllerFailure::Malformed};
  reply.schema_version = *schema_version;
  reply.drain_pending = *drain_pending;
  return reply;
}

Json release_reply_to_value(const ReleaseReply& r) {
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
  v["operation"] = r.operation;
  v["provider"] = r.provider;
  v["rig_id"] = r.rig_id;
  v["account_id"] = r.account_id;
  v["grant_id"] = r.grant_id;
  v["expected_generation"] = r.expected_generation;
  v["generation"] = r.generation;
  v["state"] = r.state;
  v["authority_until"] = r.authority_until;
  v["drain_pending"] = r.drain_pending;
  v["issued_at"] = r.issued_at;
  v["expires_at"] = r.expires_at;
  v["signing_key_id"] = r.signing_key_id;
  v["signature"] = r.signature;
  return v;
}

ControllerResult<ReleaseOutcome> verify_release_reply(std::string_view body,
                                                      const PreparedRelease& release,
                                                      const TrustedKeySet& keys,
                                                      std::string_view issuer, std::uint64_t now) {
  if (body.size() > kMaxLeaseReplyBytes) return Err{ControllerFailure::Malformed};
  auto read = deserialize_release_reply(body);
  if (!read) return Err{read.error()};
  const ReleaseReply& r = *read;
  if (auto signature = check_controller_reply_signature(release_reply_to_value(r),
                                                        r.signing_key_id, r.signature, keys);
      !signature) {
    return Err{signature.error()};
  }

  const VerifiedLease& lease = release.lease;
  const bool matches =
      r.typ == kReleaseReplyTyp && r.schema_version == kControllerSchemaVersion &&
      r.issuer == issuer && r.audience == kControllerAudience &&
      r.product_id == kControllerProductId && r.purpose == kReleaseReplyPurpose &&
      r.installation_id == lease.installation_id && r.session_id == lease.session_id &&
      r.activation_epoch == lease.activation_epoch && r.request_id == release.request_id &&
      r.operation == "release" && r.provider == kControllerProvider && r.rig_id == lease.rig_id &&
      r.account_id == lease.account_id && r.grant_id == lease.grant_id &&
      r.expected_generation == lease.generation &&
      r.generation == saturating_add(r.expected_generation, 1) &&
      r.expected_generation != UINT64_MAX && r.state == "unassigned" &&
      // The released authority may run on, never end earlier than the lease
      // said; if it still runs after the reply was issued, the service must
      // say it is draining.
      r.authority_until >= lease.authority_until &&
      (r.drain_pending || r.authority_until <= r.issued_at) &&
      r.issued_at >= saturating_sub(release.issued_at, 5) &&
      r.issued_at <= saturating_add(now, 5) && r.expires_at <= saturating_add(r.issued_at, 30) &&
      r.expires_at > now && r.expires_at > r.issued_at;
  if (!matches) return Err{ControllerFailure::Mismatch};

  return ReleaseOutcome{r.rig_id, r.generation, r.authority_until, r.drain_pending};
}

}  // namespace bw
