/*
 * Checks, writes and reads the schema-2 policy record, and decides whether a new one may follow
 * the stored one. Validation is the base of the rest: encoding starts with it, decoding reaches it
 * by encoding the record again, and the advance check applies it to both records before comparing
 * them. The slot rules and the canonical form come from the templates in high_water_v2, to which
 * this code adds the policy members.
 */
#include "client/update/policy_high_water.h"

#include <utility>
#include <vector>

#include "client/update/high_water_json.h"
#include "client/update/high_water_v2_codec.h"
#include "core/json/canonical_json.h"
#include "core/json/json.h"
#include "core/util/hex.h"

namespace bw {
namespace {

HighWaterStatus invalid_policy_record() { return Err{HighWaterError::Invalid}; }

}  // namespace

HighWaterStatus validate_policy_high_water_v2(const PolicyHighWaterV2& record) {
  // Both versions are parsed first because the order and prerelease rules below work on the parsed
  // values, not on the text.
  auto latest = parse_update_version(record.latest_version);
  if (!latest) return invalid_policy_record();
  auto minimum = parse_update_version(record.minimum_version);
  if (!minimum) return invalid_policy_record();
  if (!high_water_v2::is_valid_slot(record, kPolicyHighWaterV2Type)) return invalid_policy_record();
  // Both ends are allowed. The struct's default of 0 is outside the range, so a caller has to set
  // the revision.
  if (record.policy_revision < 1 || record.policy_revision > kMaxHighWaterRevision) {
    return invalid_policy_record();
  }
  // Equal versions pass: with latest 1.4.0 a minimum of 1.4.0 is valid and 1.5.0 is not.
  if (compare_update_versions(*minimum, *latest) > 0) return invalid_policy_record();
  if (record.channel == UpdateChannel::Stable &&
      (latest->has_prerelease() || minimum->has_prerelease())) {
    return invalid_policy_record();
  }
  if (!is_valid_release_id(record.release_id)) return invalid_policy_record();
  if (!is_digest_text(record.descriptor_sha256)) return invalid_policy_record();
  if (!is_high_water_reason(record.reason)) return invalid_policy_record();
  return Ok<HighWaterError>();
}

HighWaterResult<std::string> encode_policy_high_water_v2(const PolicyHighWaterV2& record) {
  if (!validate_policy_high_water_v2(record)) return Err{HighWaterError::Invalid};
  return high_water_v2::encode(record, [&](Json& tree) {
    // The canonical writer sorts the names, so the order of these lines does not shape the bytes.
    // The names must match the list in the decoder, or it would refuse what is written here.
    tree["policy_revision"] = record.policy_revision;
    tree["latest_version"] = record.latest_version;
    tree["minimum_version"] = record.minimum_version;
    tree["release_id"] = record.release_id;
    tree["descriptor_sha256"] = record.descriptor_sha256;
    tree["reason"] = record.reason;
  });
}

HighWaterResult<PolicyHighWaterV2> decode_policy_high_water_v2(std::string_view bytes,
                                                               UpdateTarget target,
                                                               UpdateChannel channel,
                                                               UpdateAudience audience) {
  namespace hj = high_water_json;
  // The indexes follow the name list passed below: 0 to 4 are the slot members, read by the shared
  // decoder, and 5 is policy_revision. Moving a name means moving its index.
  auto read_rest = [](const std::vector<const Json*>& m, PolicyHighWaterV2& record) {
    return hj::read_u64(*m[5], record.policy_revision) &&
           hj::read_text(*m[6], record.latest_version) &&
           hj::read_text(*m[7], record.minimum_version) &&
           hj::read_text(*m[8], record.release_id) &&
           hj::read_text(*m[9], record.descriptor_sha256) && hj::read_text(*m[10], record.reason);
  };
  // Passing the encoder also brings in validation, since it returns an error for an invalid record
  // and the shared decoder then answers Invalid.
  return high_water_v2::decode<PolicyHighWaterV2>(
      bytes, kMaxPolicyHighWaterV2Bytes,
      {"type", "schema_version", "target", "channel", "audience", "policy_revision",
       "latest_version", "minimum_version", "release_id", "descriptor_sha256", "reason"},
      target, channel, audience, read_rest, encode_policy_high_water_v2);
}

HighWaterStatus check_policy_high_water_advance(const PolicyHighWaterV2& stored,
                                                const PolicyHighWaterV2& candidate) {
  if (!validate_policy_high_water_v2(stored) || !validate_policy_high_water_v2(candidate)) {
    return invalid_policy_record();
  }
  // Records of different slots have no order between them, so this is Invalid and not Rollback.
  if (!high_water_v2::same_slot(stored, candidate)) return invalid_policy_record();
  auto stored_latest = parse_update_version(stored.latest_version);
  auto stored_minimum = parse_update_version(stored.minimum_version);
  auto candidate_latest = parse_update_version(candidate.latest_version);
  auto candidate_minimum = parse_update_version(candidate.minimum_version);
  if (!stored_latest || !stored_minimum || !candidate_latest || !candidate_minimum) {
    return invalid_policy_record();
  }
  // Revision, latest and minimum must each hold or rise on their own. From revision 7 with latest
  // 1.4.0, a candidate with revision 8 and latest 1.3.0 is still a Rollback.
  if (candidate.policy_revision < stored.policy_revision) return Err{HighWaterError::Rollback};
  if (compare_update_versions(*candidate_latest, *stored_latest) < 0) {
    return Err{HighWaterError::Rollback};
  }
  if (compare_update_versions(*candidate_minimum, *stored_minimum) < 0) {
    return Err{HighWaterError::Rollback};
  }
  // One revision is one content, one latest version one release, one
  // release id one descriptor.
  if (candidate.policy_revision == stored.policy_revision && !(candidate == stored)) {
    return Err{HighWaterError::Equivocation};
  }
  // A higher revision may keep the latest version, for instance to raise the minimum, but must
  // then name the same release and descriptor.
  if (candidate.latest_version == stored.latest_version &&
      (candidate.release_id != stored.release_id ||
       candidate.descriptor_sha256 != stored.descriptor_sha256)) {
    return Err{HighWaterError::Equivocation};
  }
  // This covers a candidate whose latest version has risen while the release id stayed: it passes
  // only with the same descriptor.
  if (candidate.release_id == stored.release_id &&
      candidate.descriptor_sha256 != stored.descriptor_sha256) {
    return Err{HighWaterError::Equivocation};
  }
  return Ok<HighWaterError>();
}

}  // namespace bw
