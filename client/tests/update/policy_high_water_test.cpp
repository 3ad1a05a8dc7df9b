/*
 * Checks schema-2 policy records in three steps: the encoder and decoder for their JSON text, the
 * member rules, and the check that lets a stored record move on to a candidate. The tests work
 * from one valid baseline record and change a few members per case, so a failure points at the
 * rule that was touched. The expected JSON is built by hand instead of by the encoder, which lets
 * the codec tests catch a mistake that encoder and decoder share. No test leaves state for
 * another.
 */
#include "client/update/policy_high_water.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/tests/update/high_water_test_support.h"

namespace bw {
namespace {

using high_water_test::error_of;
using high_water_test::kDigestA;
using high_water_test::kDigestB;

// The target, type and schema version are not set here, so their defaults must already be valid;
// the "as built" case depends on that. The values are repeated in canonical_with_reason(), and the
// advance cases are chosen around revision 12, latest 3.1.0 and minimum 3.0.0, so change them
// together.
PolicyHighWaterV2 stored_policy() {
  PolicyHighWaterV2 r;
  r.channel = UpdateChannel::Stable;
  r.audience = UpdateAudience::Public;
  r.policy_revision = 12;
  r.latest_version = "3.1.0";
  r.minimum_version = "3.0.0";
  r.release_id = "r-310";
  r.descriptor_sha256 = kDigestB;
  r.reason = "Caf\xc3\xa9 required";
  return r;
}

// Written by hand: the canonical text of stored_policy().
std::string canonical_with_reason(const std::string& reason_json) {
  // The reason goes in as it stands, so callers pass text that is already JSON-escaped. The
  // members are in alphabetical order with no white space between them.
  return R"({"audience":"public","channel":"stable","descriptor_sha256":")" + kDigestB +
         R"(","latest_version":"3.1.0","minimum_version":"3.0.0","policy_revision":12,"reason":")" +
         reason_json +
         R"(","release_id":"r-310","schema_version":2,"target":"windows-x86_64",)"
         R"("type":"brackenway-update-policy-high-water-v2"})";
}

// Asks for the slot that stored_policy() belongs to. A record for another channel or audience
// fails here even if its bytes are canonical.
HighWaterResult<PolicyHighWaterV2> decode_public_stable(const std::string& bytes) {
  return decode_policy_high_water_v2(bytes, UpdateTarget::WindowsX86_64, UpdateChannel::Stable,
                                     UpdateAudience::Public);
}

TEST(PolicyHighWaterCodec, EscapesEverythingFromU007FUpInLowercase) {
  auto bytes = encode_policy_high_water_v2(stored_policy());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, canonical_with_reason("Caf\\u00e9 required"));

  struct Case {
    std::string reason;
    std::string written;
  };
  // U+1F600 lies above U+FFFF and needs a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper
  // ten bits give d800 + 3d = d83d and whose lower ten give dc00 + 200 = de00. Quotes and
  // backslashes take a short escape, while the slash stays plain.
  const std::vector<Case> cases = {
      {"smile \xf0\x9f\x98\x80", "smile \\ud83d\\ude00"},
      {"say \"hi\" a/b c\\d", "say \\\"hi\\\" a/b c\\\\d"},
      {"\xef\xbf\xbd\xc2\xa9!", "\\ufffd\\u00a9!"},
  };
  for (const auto& c : cases) {
    PolicyHighWaterV2 r = stored_policy();
    r.reason = c.reason;
    auto encoded = encode_policy_high_water_v2(r);
    ASSERT_TRUE(encoded) << c.written;
    EXPECT_EQ(*encoded, canonical_with_reason(c.written));
    auto back = decode_public_stable(*encoded);
    ASSERT_TRUE(back) << c.written;
    EXPECT_EQ(*back, r);
  }
}

TEST(PolicyHighWaterCodec, DecodesOnlyTheCanonicalSpelling) {
  auto read = decode_public_stable(canonical_with_reason("Caf\\u00e9 required"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, stored_policy());

  const std::string canonical = canonical_with_reason("Caf\\u00e9 required");
  // Apart from the empty text, each entry is well-formed JSON that a lenient parser would read as
  // a valid record. They fail because the decoder wants exactly the bytes the encoder would write,
  // so one record has one spelling.
  const std::vector<std::string> refused = {
      canonical_with_reason("Caf\\u00E9 required"),   // uppercase escape digits
      canonical_with_reason("Caf\xc3\xa9 required"),  // raw UTF-8
      canonical_with_reason("Caf\\u00e9 \\u0072equired"),  // escaped ASCII
      canonical_with_reason("Caf\\u00e9 required\\/x"),
      " " + canonical,
      canonical + "\n",
      "",
  };
  for (const auto& text : refused) {
    EXPECT_EQ(error_of(decode_public_stable(text)), HighWaterError::Invalid) << text;
  }
  // Another slot of the same record.
  EXPECT_FALSE(decode_policy_high_water_v2(canonical, UpdateTarget::WindowsX86_64,
                                           UpdateChannel::Preview, UpdateAudience::Public));
  EXPECT_FALSE(decode_policy_high_water_v2(canonical, UpdateTarget::WindowsX86_64,
                                           UpdateChannel::Stable, UpdateAudience::Owner));
}

TEST(PolicyHighWaterCodec, LongestReasonFitsTheBound) {
  PolicyHighWaterV2 r = stored_policy();
  r.reason.clear();
  // Each of these characters grows from 4 bytes to a 12-byte surrogate pair escape, so the reason
  // alone takes 500 * 12 = 6000 bytes of the encoded text.
  for (int i = 0; i < 500; ++i) r.reason += "\xf0\x9f\x98\x80";  // 2000 bytes, 500 characters
  auto bytes = encode_policy_high_water_v2(r);
  ASSERT_TRUE(bytes);
  EXPECT_GT(bytes->size(), 6000u);
  EXPECT_LE(bytes->size(), kMaxPolicyHighWaterV2Bytes);
  EXPECT_TRUE(decode_public_stable(*bytes));

  // This makes 501 characters, one over the limit, so the encoder refuses the record.
  r.reason += "a";
  EXPECT_EQ(error_of(encode_policy_high_water_v2(r)), HighWaterError::Invalid);
  EXPECT_EQ(error_of(decode_public_stable(std::string(8193, ' '))), HighWaterError::Invalid);
}

TEST(PolicyHighWaterValidation, AppliesEveryMemberRule) {
  struct Case {
    const char* what;
    std::function<void(PolicyHighWaterV2&)> change;
    bool valid;
  };
  // Limits are tested on both sides: revision 2^53-1 passes and 2^53 fails. Reason length counts
  // characters, not bytes: 499 letters plus one two-byte character is 500 characters in 501 bytes
  // and passes, while two such characters fill 4 bytes but fall short of the minimum of three.
  const std::vector<Case> cases = {
      {"as built", [](PolicyHighWaterV2&) {}, true},
      {"minimum above latest", [](PolicyHighWaterV2& r) { r.minimum_version = "3.1.1"; }, false},
      {"minimum equals latest", [](PolicyHighWaterV2& r) { r.minimum_version = "3.1.0"; }, true},
      {"revision 0", [](PolicyHighWaterV2& r) { r.policy_revision = 0; }, false},
      {"revision 2^53", [](PolicyHighWaterV2& r) { r.policy_revision = 9007199254740992ULL; }, false},
      {"revision 2^53-1", [](PolicyHighWaterV2& r) { r.policy_revision = 9007199254740991ULL; }, true},
      {"windows-x86 target", [](PolicyHighWaterV2& r) { r.target = UpdateTarget::WindowsX86; }, false},
      {"release type", [](PolicyHighWaterV2& r) { r.type = "brackenway-release-high-water-v2"; }, false},
      {"other type", [](PolicyHighWaterV2& r) { r.type = "brackenway-update-policy-high-water-v3"; }, false},
      {"schema 1", [](PolicyHighWaterV2& r) { r.schema_version = 1; }, false},
      {"stable pre-release latest", [](PolicyHighWaterV2& r) { r.latest_version = "3.2.0-rc.1"; }, false},
      {"preview pre-release latest",
       [](PolicyHighWaterV2& r) {
         // The same version is refused on Stable in the case above, so the channel has to change
         // with it.
         r.channel = UpdateChannel::Preview;
         r.latest_version = "3.2.0-rc.1";
       },
       true},
      {"owner audience", [](PolicyHighWaterV2& r) { r.audience = UpdateAudience::Owner; }, true},
      {"bad release id", [](PolicyHighWaterV2& r) { r.release_id = "r.310"; }, false},
      {"short digest", [](PolicyHighWaterV2& r) { r.descriptor_sha256.pop_back(); }, false},
      {"500 characters", [](PolicyHighWaterV2& r) { r.reason = std::string(499, 'x') + "\xc3\xa9"; }, true},
      {"501 characters", [](PolicyHighWaterV2& r) { r.reason = std::string(500, 'x') + "\xc3\xa9"; }, false},
      {"2 characters", [](PolicyHighWaterV2& r) { r.reason = "\xc3\xa9\xc3\xa9"; }, false},
      {"line feed", [](PolicyHighWaterV2& r) { r.reason = "one\ntwo"; }, false},
  };
  for (const auto& c : cases) {
    PolicyHighWaterV2 r = stored_policy();
    c.change(r);
    EXPECT_EQ(validate_policy_high_water_v2(r).ok(), c.valid) << c.what;
    // The encoder must apply the same rules as the validator, so that an invalid record never
    // becomes text that could be stored.
    auto bytes = encode_policy_high_water_v2(r);
    EXPECT_EQ(bytes.ok(), c.valid) << c.what;
    if (!bytes) {
      EXPECT_EQ(error_of(bytes), HighWaterError::Invalid) << c.what;
    }
  }
}

TEST(PolicyHighWaterAdvance, OneRevisionOneContentOneReleaseOneDescriptor) {
  struct Case {
    const char* what;
    std::function<void(PolicyHighWaterV2&)> change;
    std::optional<HighWaterError> expected;
  };
  // An expected nullopt means the candidate is accepted, which includes offering the stored record
  // again unchanged.
  const std::vector<Case> cases = {
      {"identical", [](PolicyHighWaterV2&) {}, std::nullopt},
      {"same revision, other reason", [](PolicyHighWaterV2& r) { r.reason = "Other reason"; },
       HighWaterError::Equivocation},
      {"same latest, other release id",
       [](PolicyHighWaterV2& r) {
         // The revision is raised so that the same-revision rule cannot be the cause. What clashes
         // is 3.1.0, already tied to r-310.
         r.policy_revision = 13;
         r.release_id = "r-310b";
       },
       HighWaterError::Equivocation},
      {"same latest, other descriptor",
       [](PolicyHighWaterV2& r) {
         r.policy_revision = 13;
         r.descriptor_sha256 = kDigestA;
       },
       HighWaterError::Equivocation},
      {"higher latest, stored release and descriptor",
       [](PolicyHighWaterV2& r) {
         // The latest version may rise while release and descriptor stay as a matching pair.
         r.policy_revision = 13;
         r.latest_version = "3.2.0";
       },
       std::nullopt},
      {"higher latest, stored release, other descriptor",
       [](PolicyHighWaterV2& r) {
         // Here r-310 would stand for two different descriptors, which is a contradiction even
         // under a higher version.
         r.policy_revision = 13;
         r.latest_version = "3.2.0";
         r.descriptor_sha256 = kDigestA;
       },
       HighWaterError::Equivocation},
      {"higher latest, new release",
       [](PolicyHighWaterV2& r) {
         r.policy_revision = 13;
         r.latest_version = "3.2.0";
         r.minimum_version = "3.1.0";
         r.release_id = "r-320";
         r.descriptor_sha256 = kDigestA;
       },
       std::nullopt},
      {"higher revision, lower minimum",
       [](PolicyHighWaterV2& r) {
         // 2.9.9 is below the stored minimum 3.0.0; a higher revision does not permit lowering it.
         r.policy_revision = 13;
         r.minimum_version = "2.9.9";
       },
       HighWaterError::Rollback},
      {"higher revision, lower latest",
       [](PolicyHighWaterV2& r) {
         // 3.0.9 is still above the minimum 3.0.0, so the candidate is valid by itself and fails
         // only against the stored 3.1.0.
         r.policy_revision = 13;
         r.latest_version = "3.0.9";
         r.release_id = "r-309";
       },
       HighWaterError::Rollback},
      {"lower revision", [](PolicyHighWaterV2& r) { r.policy_revision = 11; },
       HighWaterError::Rollback},
      {"other audience", [](PolicyHighWaterV2& r) { r.audience = UpdateAudience::Owner; },
       HighWaterError::Invalid},
      {"invalid candidate", [](PolicyHighWaterV2& r) { r.policy_revision = 0; },
       HighWaterError::Invalid},
  };
  const PolicyHighWaterV2 stored = stored_policy();
  for (const auto& c : cases) {
    // Each case changes a fresh copy, so no edit carries over into the next one.
    PolicyHighWaterV2 candidate = stored;
    c.change(candidate);
    EXPECT_EQ(error_of(check_policy_high_water_advance(stored, candidate)), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace bw
