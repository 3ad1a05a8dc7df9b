/*
 * Reads the reply to a release request and decides whether it proves that the lease was given up.
 * The body is decoded through a table of numbered slots, and its value tree is rebuilt for the
 * signature check. Only then are its members compared with the release that was sent, the lease
 * inside it and the clock. A reply that passes every comparison is cut down to the few values the
 * caller needs.
 */
#include "core/controller/release_reply.h"

#include <array>

#include "core/json/record_reader.h"
#include "core/util/saturating.h"
#include "core/controller/controller_reply.h"
#include "core/controller/controller_request.h"
#include "core/controller/lease_reply.h"
#include "core/controller/reply_signature.h"
#include "core/json/strict_json.h"

namespace bw {

namespace {

// Read across, row by row: the position is the slot number used in deserialize_release_reply, from
// `typ` at 0 to `signature` at 23. No member is optional, so `drain_pending` cannot be left out to
// mean false.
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
  // Kept as an optional until the chain below has tested it, so a missing or non-boolean value is
  // Malformed and does not become false.
  auto drain_pending = read_bool(m[19]);
  // The envelope takes slots 0 to 9 and, from 20 on, the last four. `operation` is taken as plain
  // text here, so a wrong one is a Mismatch later and not Malformed.
  const bool read = take_controller_reply_envelope(m, 20, reply) &&
                    take_text(m[10], reply.operation) && take_text(m[11], reply.provider) &&
                    take_text(m[12], reply.rig_id) && take_text(m[13], reply.account_id) &&
                    take_text(m[14], reply.grant_id) &&
                    take_u64(m[15], reply.expected_generation) &&
                    take_u64(m[16], reply.generation) && take_text(m[17], reply.state) &&
                    take_u64(m[18], reply.authority_until) && drain_pending;
  if (!read) return Err{ControllerFailure::Malformed};
  reply.drain_pending = *drain_pending;
  return reply;
}

// Has to carry every member that was read, with its value unchanged, because the signature is
// checked against bytes made from this tree.
Json release_reply_to_value(const ReleaseReply& r) {
  Json v = Json::object();
  controller_reply_envelope_to_value(v, r);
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
  return v;
}

ControllerResult<ReleaseOutcome> verify_release_reply(std::string_view body,
                                                      const PreparedRelease& release,
                                                      const TrustedKeySet& keys,
                                                      std::string_view issuer, std::uint64_t now) {
  // Release replies share the 4,096-byte limit of lease replies. Nothing in the reply is compared
  // until this call has succeeded.
  BW_TRY(auto read, read_signed_controller_reply<ReleaseReply>(
      body, kMaxLeaseReplyBytes, deserialize_release_reply, release_reply_to_value, keys));
  const ReleaseReply& r = read;

  const VerifiedLease& lease = release.lease;
  // A release moves the generation on by exactly one: a lease at 7 needs expected_generation 7 and
  // generation 8. At UINT64_MAX the saturating sum would equal its own input, so that value is
  // refused separately. For the times, take a lease with authority until 1,000. A reply with 999
  // fails; one with 1,000 issued at 990 passes only with drain_pending set; issued at 1,000 or
  // later, it passes with either value.
  const bool matches =
      has_controller_reply_texts(r, kReleaseReplyTyp, kReleaseReplyPurpose, issuer) &&
      names_controller_request(r, lease.installation_id, lease.session_id,
                               lease.activation_epoch, release.request_id) &&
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
      is_current_controller_reply(r.issued_at, r.expires_at, release.issued_at, now) &&
      has_controller_reply_lifetime(r.issued_at, r.expires_at);
  if (!matches) return Err{ControllerFailure::Mismatch};

  // authority_until comes from the reply and may be later than the lease's own, so callers should
  // use this value for when the authority ends.
  return ReleaseOutcome{r.rig_id, r.generation, r.authority_until, r.drain_pending};
}

}  // namespace bw
