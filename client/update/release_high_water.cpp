/*
 * Holds the rules for two forms of the release record, schema 1 and schema 2, and the text checks
 * that the policy record uses as well. Each form has a validator, an encoder that refuses an
 * invalid record, a decoder bound to the slot the caller asks for, and an advance check that
 * compares a candidate with the stored record. The advance checks answer Invalid for records that
 * cannot be compared, Rollback for a step back, and Equivocation when something that should name
 * one content names two. Nothing here stores a record; results go back to the caller.
 */
#include "client/update/release_high_water.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/update/high_water_json.h"
#include "core/json/compact_writer.h"
#include "core/json/record_reader.h"
#include "client/update/high_water_v2_codec.h"
#include "core/json/canonical_json.h"
#include "core/json/json.h"
#include "core/util/hex.h"
#include "core/util/utf8.h"

namespace bw {
namespace {

HighWaterStatus invalid_release_record() { return Err{HighWaterError::Invalid}; }

// Refuses the control ranges, such as tab and U+007F, and white space other than the plain space,
// such as U+00A0.
bool is_refused_character(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  return c != U' ' && is_unicode_white_space(c);
}

// Counts characters of a text that passes the text rule; nothing otherwise.
std::optional<std::size_t> bounded_length(std::string_view text, std::size_t limit) {
  // `count` is in characters and `at` in bytes: a two-byte character such as U+00E9 adds 1 to the
  // count and 2 to the position.
  std::size_t count = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    auto c = decode_utf8_scalar(text, at);
    // Ill-formed UTF-8 fails the whole text, just as a refused character does.
    if (!c || is_refused_character(c->value)) return std::nullopt;
    at = c->end;
    // Stops at the first character too many, so a very long text is not walked to its end. With a
    // limit of 3, "abcd" fails at the fourth character.
    if (++count > limit) return std::nullopt;
  }
  // An empty text has no length here, so is_bounded_text refuses it whatever the limit.
  if (count == 0) return std::nullopt;
  return count;
}

bool is_revision(std::uint64_t revision) {
  return revision >= 1 && revision <= kMaxHighWaterRevision;
}

}  // namespace

bool is_bounded_text(std::string_view text, std::size_t limit) {
  return bounded_length(text, limit).has_value();
}

bool is_high_water_reason(std::string_view text) {
  // bounded_length already enforces the upper bound, which leaves only the minimum to test.
  auto count = bounded_length(text, kMaxHighWaterTextCharacters);
  return count && *count >= kMinHighWaterReasonCharacters;
}

bool is_valid_release_id(std::string_view text) {
  // The length is in bytes, which equals characters for an accepted id because only ASCII passes
  // below.
  if (text.empty() || text.size() > kMaxReleaseIdLength) return false;
  auto alnum = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  // The first character has to be a letter or digit: "r-1_a" passes and "-r1" does not. The empty
  // test above makes text[0] valid.
  if (!alnum(text[0])) return false;
  for (char c : text) {
    if (!alnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// ---- schema version 1 ----

HighWaterStatus validate_high_water(const HighWater& record) {
  // Parsed before the other rules because the comparison and the prerelease test further down need
  // both values.
  auto latest = parse_update_version(record.latest_version);
  if (!latest) return invalid_release_record();
  auto minimum = parse_update_version(record.minimum_version);
  if (!minimum) return invalid_release_record();
  if (record.schema_version != 1) return invalid_release_record();
  // Schema 1 excludes the one target that schema 2 requires, so a valid record of one form never
  // shares its target with the other.
  if (!is_known(record.target) || record.target == UpdateTarget::WindowsX86_64) return invalid_release_record();
  if (!is_known(record.channel)) return invalid_release_record();
  if (!is_revision(record.revision)) return invalid_release_record();
  if (!is_digest_text(record.manifest_sha256)) return invalid_release_record();
  if (!is_high_water_reason(record.reason)) return invalid_release_record();
  if (compare_update_versions(*minimum, *latest) > 0) return invalid_release_record();
  // On the stable channel a prerelease in either version is refused, in the minimum as well as in
  // the latest.
  if (record.channel == UpdateChannel::Stable &&
      (latest->has_prerelease() || minimum->has_prerelease())) {
    return invalid_release_record();
  }
  return Ok<HighWaterError>();
}

HighWaterResult<std::string> encode_high_water(const HighWater& record) {
  if (!validate_high_water(record)) return Err{HighWaterError::Invalid};
  // Declared order: the tree writer would sort the names.
  CompactWriter w;
  // These names must stay the same as the list in decode_high_water; a name changed on one side
  // only makes written records unreadable.
  w.begin_object();
  w.key("schema_version").u64(record.schema_version);
  w.key("target").text(update_target_text(record.target));
  w.key("channel").text(update_channel_text(record.channel));
  w.key("revision").u64(record.revision);
  w.key("latest_version").text(record.latest_version);
  w.key("minimum_version").text(record.minimum_version);
  w.key("manifest_sha256").text(record.manifest_sha256);
  w.key("reason").text(record.reason);
  w.end_object();
  // The writer can still fail for a valid record; that is reported as Encoding, apart from the
  // Invalid above.
  auto out = w.take_plain();
  if (!out) return Err{HighWaterError::Encoding};
  return std::move(*out);
}

HighWaterResult<HighWater> decode_high_water(std::string_view bytes, UpdateTarget target,
                                             UpdateChannel channel) {
  namespace hj = high_water_json;
  auto tree = hj::read_bounded(bytes, kMaxHighWaterBytes);
  if (!tree) return Err{HighWaterError::Invalid};
  // The members come back in the order of this list, which the indexes 0 to 7 below depend on.
  auto members = read_record_members(*tree, {"schema_version", "target", "channel", "revision",
                                           "latest_version", "minimum_version",
                                           "manifest_sha256", "reason"});
  if (!members) return Err{HighWaterError::Invalid};
  const auto& m = *members;
  HighWater record;
  if (!hj::read_u32(*m[0], record.schema_version) || !hj::read_target(*m[1], record.target) ||
      !hj::read_channel(*m[2], record.channel) || !hj::read_u64(*m[3], record.revision) ||
      !hj::read_text(*m[4], record.latest_version) ||
      !hj::read_text(*m[5], record.minimum_version) ||
      !hj::read_text(*m[6], record.manifest_sha256) || !hj::read_text(*m[7], record.reason)) {
    return Err{HighWaterError::Invalid};
  }
  // A valid record of another target or channel is refused too, so a caller cannot take one slot's
  // record for another's.
  if (record.target != target || record.channel != channel) return Err{HighWaterError::Invalid};
  // Validation has to be called here because, unlike the schema-2 decoder, this one does not
  // encode the record again, which would have checked it.
  if (!validate_high_water(record)) return Err{HighWaterError::Invalid};
  return record;
}

// Order matters for the answer: a candidate that both steps back and differs in content is
// reported as Rollback, since those tests come first.
HighWaterStatus check_high_water_advance(const HighWater& stored, const HighWater& candidate) {
  if (!validate_high_water(stored) || !validate_high_water(candidate)) return invalid_release_record();
  if (stored.target != candidate.target || stored.channel != candidate.channel) return invalid_release_record();
  // Both parsed in validation already; these cannot fail.
  auto stored_latest = parse_update_version(stored.latest_version);
  auto stored_minimum = parse_update_version(stored.minimum_version);
  auto candidate_latest = parse_update_version(candidate.latest_version);
  auto candidate_minimum = parse_update_version(candidate.minimum_version);
  if (!stored_latest || !stored_minimum || !candidate_latest || !candidate_minimum) {
    return invalid_release_record();
  }
  // The three values are compared separately, so a higher revision does not excuse a lower
  // version. From revision 5 with latest 2.0.0, revision 6 with latest 1.9.0 is a Rollback.
  if (candidate.revision < stored.revision) return Err{HighWaterError::Rollback};
  if (compare_update_versions(*candidate_latest, *stored_latest) < 0) {
    return Err{HighWaterError::Rollback};
  }
  if (compare_update_versions(*candidate_minimum, *stored_minimum) < 0) {
    return Err{HighWaterError::Rollback};
  }
  // An unchanged record may be offered again; any differing member under the same revision is
  // Equivocation.
  if (candidate.revision == stored.revision && !(candidate == stored)) {
    return Err{HighWaterError::Equivocation};
  }
  // Under a higher revision the minimum or the reason may change while latest stays, but the
  // manifest digest of that version may not.
  if (candidate.latest_version == stored.latest_version &&
      candidate.manifest_sha256 != stored.manifest_sha256) {
    return Err{HighWaterError::Equivocation};
  }
  return Ok<HighWaterError>();
}

// ---- schema version 2, the release record ----

HighWaterStatus validate_release_high_water_v2(const HighWaterV2& record) {
  auto version = parse_update_version(record.version);
  if (!version) return invalid_release_record();
  // Checks type, schema version, target, channel and audience together. This form has no revision
  // and no minimum, so the version alone gives the order.
  if (!high_water_v2::is_valid_slot(record, kReleaseHighWaterV2Type)) return invalid_release_record();
  if (record.channel == UpdateChannel::Stable && version->has_prerelease()) return invalid_release_record();
  if (!is_valid_release_id(record.release_id)) return invalid_release_record();
  if (!is_digest_text(record.descriptor_sha256)) return invalid_release_record();
  return Ok<HighWaterError>();
}

HighWaterResult<std::string> encode_release_high_water_v2(const HighWaterV2& record) {
  if (!validate_release_high_water_v2(record)) return Err{HighWaterError::Invalid};
  return high_water_v2::encode(record, [&](Json& tree) {
    // The shared encoder has put in the slot members by now; these three complete the record, and
    // the canonical writer settles their place.
    tree["release_id"] = record.release_id;
    tree["version"] = record.version;
    tree["descriptor_sha256"] = record.descriptor_sha256;
  });
}

HighWaterResult<HighWaterV2> decode_release_high_water_v2(std::string_view bytes,
                                                          UpdateTarget target,
                                                          UpdateChannel channel,
                                                          UpdateAudience audience) {
  namespace hj = high_water_json;
  // Index 5 is release_id, the first name after the slot members in the list below. The two have
  // to change together.
  auto read_rest = [](const std::vector<const Json*>& m, HighWaterV2& record) {
    return hj::read_text(*m[5], record.release_id) && hj::read_text(*m[6], record.version) &&
           hj::read_text(*m[7], record.descriptor_sha256);
  };
  // The shared decoder compares the input with what the passed encoder writes, so differing
  // spacing or member order is refused, and so is an invalid record.
  return high_water_v2::decode<HighWaterV2>(
      bytes, kMaxReleaseHighWaterV2Bytes,
      {"type", "schema_version", "target", "channel", "audience", "release_id", "version",
       "descriptor_sha256"},
      target, channel, audience, read_rest, encode_release_high_water_v2);
}

HighWaterStatus check_release_high_water_advance(const HighWaterV2& stored,
                                                 const HighWaterV2& candidate) {
  if (!validate_release_high_water_v2(stored) || !validate_release_high_water_v2(candidate)) {
    return invalid_release_record();
  }
  // Audience belongs to the slot here, unlike in schema 1, so records that differ only in audience
  // cannot be compared.
  if (!high_water_v2::same_slot(stored, candidate)) return invalid_release_record();
  auto stored_version = parse_update_version(stored.version);
  auto candidate_version = parse_update_version(candidate.version);
  if (!stored_version || !candidate_version) return invalid_release_record();
  if (compare_update_versions(*candidate_version, *stored_version) < 0) {
    return Err{HighWaterError::Rollback};
  }
  // One comparison of all members serves both tests below, and an identical candidate passes both.
  bool identical = candidate == stored;
  // One version stands for one release: 1.4.0 with another release id or descriptor is refused.
  if (update_versions_equal(*candidate_version, *stored_version) && !identical) {
    return Err{HighWaterError::Equivocation};
  }
  // Stricter than the policy check: a higher version must bring a new release id, since keeping
  // the old one fails even when the descriptor is the same.
  if (candidate.release_id == stored.release_id && !identical) {
    return Err{HighWaterError::Equivocation};
  }
  return Ok<HighWaterError>();
}

}  // namespace bw
