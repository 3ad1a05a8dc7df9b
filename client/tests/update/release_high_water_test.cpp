/*
 * Checks the release high-water records of both schemas, from the text rules for single members up
 * to the advance check between a stored record and a candidate. The schema-1 codec is lenient when
 * reading: it takes other member orders, white space and escapes, then applies the member rules
 * and compares the slot. The schema-2 codec accepts just the canonical bytes. Table-driven tests
 * copy a valid baseline record, apply one change and compare the outcome, so the baselines must
 * stay valid and keep their relation to the values in the tables.
 */
#include "client/update/release_high_water.h"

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

// The schema version keeps its default, which has to be 1 for the baseline to validate. The
// advance cases are chosen around revision 7, latest 1.4.2 and minimum 1.3.0.
HighWater stored_v1() {
  HighWater r;
  r.target = UpdateTarget::WindowsX86;
  r.channel = UpdateChannel::Stable;
  r.revision = 7;
  r.latest_version = "1.4.2";
  r.minimum_version = "1.3.0";
  r.manifest_sha256 = kDigestA;
  r.reason = "Security fix";
  return r;
}

// Type, schema version and target keep their defaults, and kV2Canonical spells out what they must
// be. The pre-release version is valid because the channel is Preview; switching this record to
// Stable alone makes it invalid.
HighWaterV2 stored_v2() {
  HighWaterV2 r;
  r.channel = UpdateChannel::Preview;
  r.audience = UpdateAudience::Owner;
  r.release_id = "rel-2024_07";
  r.version = "2.0.0-rc.1";
  r.descriptor_sha256 = kDigestB;
  return r;
}

// The expected bytes of stored_v2(), with members in alphabetical order. It reads kDigestB during
// static initialization, which works because that inline constant is defined earlier in this
// translation unit.
const std::string kV2Canonical =
    R"({"audience":"owner","channel":"preview","descriptor_sha256":")" + kDigestB +
    R"(","release_id":"rel-2024_07","schema_version":2,"target":"windows-x86_64",)"
    R"("type":"brackenway-release-high-water-v2","version":"2.0.0-rc.1"})";

const std::string k4Byte = "\xf0\x9f\x98\x80";  // U+1F600

// Appends whole pieces, so a multi-byte character is never split; zero times gives an empty text.
std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(HighWaterTextRules, ReasonCountsCharactersAndRefusesControlsAndWhiteSpace) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The limits of 3 and 500 count characters: 250 four-byte characters plus 250 letters are 500
  // characters in 1250 bytes and pass. Literals such as "a\x7f" "bc" are split because a hex
  // escape takes in every hex digit that follows, and b and c are hex digits.
  const std::vector<Case> cases = {
      {"abc", true},
      {"ab", false},
      {"   ", true},  // plain spaces anywhere, also at the ends
      {" a b ", true},
      {std::string(500, 'a'), true},
      {std::string(501, 'a'), false},
      {repeat(k4Byte, 250) + std::string(250, 'a'), true},  // 500 characters, 1250 bytes
      {repeat(k4Byte, 501), false},
      {repeat("\xc3\xa9", 500), true},
      {"a\tbc", false},
      {"a\nbc", false},
      {"a\x7f" "bc", false},
      {"a\xc2\x85" "bc", false},  // U+0085
      {"a\xc2\x9f" "bc", false},  // U+009F
      {"a\xc2\xa0" "bc", false},  // U+00A0
      {"a\xe2\x80\x8a" "bc", false},  // U+200A
      {"a\xe2\x80\xa8" "bc", false},  // U+2028
      {"a\xe3\x80\x80" "bc", false},  // U+3000
      {"a\xe2\x80\x8b" "bc", true},   // U+200B is no white space
      {"ab\xff", false},              // not UTF-8
      {"\xc0\xaf" "ab", false},       // overlong
      {"\xed\xa0\x80" "ab", false},   // surrogate
      {"ab\xe2\x80", false},          // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_high_water_reason(c.text), c.valid) << c.text;
    // Runs the same text through the whole-record check, so the stand-alone rule and the rule for
    // the member cannot drift apart.
    HighWater r = stored_v1();
    r.reason = c.text;
    EXPECT_EQ(validate_high_water(r).ok(), c.valid) << c.text;
  }
  // The second argument is the upper limit in characters; the lower limit is one, so empty text
  // fails even with plenty of room.
  EXPECT_FALSE(is_bounded_text("", 500));
  EXPECT_TRUE(is_bounded_text("a", 1));
  EXPECT_FALSE(is_bounded_text("ab", 1));
}

// An identifier has 1 to 80 characters and starts with a letter or digit. Hyphen and underscore
// are allowed after that, while a dot or a space is refused.
TEST(HighWaterTextRules, ReleaseIdentifier) {
  EXPECT_TRUE(is_valid_release_id("9"));
  EXPECT_TRUE(is_valid_release_id("Rel_1-a"));
  EXPECT_TRUE(is_valid_release_id(std::string(80, 'r')));
  EXPECT_FALSE(is_valid_release_id(std::string(81, 'r')));
  EXPECT_FALSE(is_valid_release_id(""));
  EXPECT_FALSE(is_valid_release_id("-rel"));
  EXPECT_FALSE(is_valid_release_id("_rel"));
  EXPECT_FALSE(is_valid_release_id("rel.1"));
  EXPECT_FALSE(is_valid_release_id("rel 1"));
}

TEST(HighWaterValidation, AppliesEveryMemberRule) {
  struct Case {
    const char* what;
    std::function<void(HighWater&)> change;
    bool valid;
  };
  // The casts to 9 produce enum values without a named constant, as damaged memory or a careless
  // cast could, and the validator must refuse them. A 64-bit Windows target is a real constant but
  // is refused as well, because schema 1 does not cover it.
  const std::vector<Case> cases = {
      {"as built", [](HighWater&) {}, true},
      {"minimum equals latest", [](HighWater& r) { r.minimum_version = r.latest_version; }, true},
      {"minimum above latest", [](HighWater& r) { r.minimum_version = "1.4.3"; }, false},
      {"stable pre-release minimum", [](HighWater& r) { r.minimum_version = "1.3.0-rc.1"; }, false},
      {"preview pre-release minimum",
       [](HighWater& r) {
         // The same minimum fails on Stable in the case above. The latest version stays 1.4.2, so
         // this also shows that Preview accepts a version without a pre-release part.
         r.channel = UpdateChannel::Preview;
         r.minimum_version = "1.3.0-rc.1";
       },
       true},
      {"stable pre-release latest", [](HighWater& r) { r.latest_version = "1.5.0-rc.1"; }, false},
      {"linux target", [](HighWater& r) { r.target = UpdateTarget::LinuxX86_64; }, true},
      {"windows-x86_64 target", [](HighWater& r) { r.target = UpdateTarget::WindowsX86_64; }, false},
      {"unknown target", [](HighWater& r) { r.target = static_cast<UpdateTarget>(9); }, false},
      {"unknown channel", [](HighWater& r) { r.channel = static_cast<UpdateChannel>(9); }, false},
      {"schema 2", [](HighWater& r) { r.schema_version = 2; }, false},
      {"revision 0", [](HighWater& r) { r.revision = 0; }, false},
      {"revision 1", [](HighWater& r) { r.revision = 1; }, true},
      {"revision 2^53-1", [](HighWater& r) { r.revision = 9007199254740991ULL; }, true},
      {"revision 2^53", [](HighWater& r) { r.revision = 9007199254740992ULL; }, false},
      {"bad latest", [](HighWater& r) { r.latest_version = "1.4"; }, false},
      {"uppercase digest", [](HighWater& r) { r.manifest_sha256[5] = 'A'; }, false},
      {"63-character digest", [](HighWater& r) { r.manifest_sha256.pop_back(); }, false},
      {"65-character digest", [](HighWater& r) { r.manifest_sha256 += 'a'; }, false},
  };
  for (const auto& c : cases) {
    HighWater r = stored_v1();
    c.change(r);
    auto status = validate_high_water(r);
    EXPECT_EQ(status.ok(), c.valid) << c.what;
    if (!c.valid) {
      EXPECT_EQ(error_of(status), HighWaterError::Invalid) << c.what;
      // The encoder must fail with the same error and not write a record that the decoder would
      // later refuse.
      EXPECT_EQ(error_of(encode_high_water(r)), HighWaterError::Invalid) << c.what;
    }
  }
}

TEST(HighWaterCodec, WritesDeclaredOrderWithRawUtf8) {
  HighWater r = stored_v1();
  // Mixes a non-ASCII letter, quotes, a backslash and a slash to show which of them get escaped.
  r.reason = "Caf\xc3\xa9 \"quoted\" back\\slash /";
  auto bytes = encode_high_water(r);
  ASSERT_TRUE(bytes);
  // Unlike schema 2, members follow the declared order instead of the alphabet, and UTF-8 is
  // written raw. The quotes and the backslash are escaped, the slash is not.
  EXPECT_EQ(*bytes, R"({"schema_version":1,"target":"windows-x86","channel":"stable","revision":7,)"
                    R"("latest_version":"1.4.2","minimum_version":"1.3.0","manifest_sha256":")" +
                        kDigestA + "\",\"reason\":\"Caf\xc3\xa9 \\\"quoted\\\" back\\\\slash /\"}");
  auto back = decode_high_water(*bytes, UpdateTarget::WindowsX86, UpdateChannel::Stable);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
}

TEST(HighWaterCodec, ReadsAnySpellingOfAValidRecordOfTheSlot) {
  const std::string spaced =
      "\n { \"reason\" : \"Caf\\u00e9 \\u0066ix\", \"revision\" : 7, \"channel\":\"stable\",\r\n"
      "\t\"target\":\"windows-x86\", \"manifest_sha256\":\"" + kDigestA +
      "\", \"minimum_version\":\"1.3.0\", \"latest_version\":\"1.4.2\", \"schema_version\":1 } ";
  auto read = decode_high_water(spaced, UpdateTarget::WindowsX86, UpdateChannel::Stable);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->reason, "Caf\xc3\xa9 fix");

  // Array form: values are matched by position, so they must stand in the declared order from
  // schema version to reason.
  const std::string array = "[1,\"windows-x86\",\"stable\",7,\"1.4.2\",\"1.3.0\",\"" + kDigestA +
                            "\",\"Security fix\"]";
  auto from_array = decode_high_water(array, UpdateTarget::WindowsX86, UpdateChannel::Stable);
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_array, stored_v1());
}

TEST(HighWaterCodec, RefusesOtherShapesAndOtherSlots) {
  const std::string head = R"({"schema_version":)";
  // The arguments are raw JSON fragments: strings need their own quotes, and a tail needs its
  // leading comma. This lets a case put a wrong type or an extra member into an otherwise good
  // record.
  auto record = [&](const std::string& schema, const std::string& target,
                    const std::string& revision, const std::string& tail) {
    return head + schema + R"(,"target":)" + target + R"(,"channel":"stable","revision":)" +
           revision + R"(,"latest_version":"1.4.2","minimum_version":"1.3.0","manifest_sha256":")" +
           kDigestA + R"(","reason":"Security fix")" + tail + "}";
  };
  // The unchanged record must decode first; otherwise the refusals below could come from a mistake
  // in the template and prove nothing.
  ASSERT_TRUE(decode_high_water(record("1", "\"windows-x86\"", "7", ""), UpdateTarget::WindowsX86,
                                UpdateChannel::Stable));
  // 7.0 and 7e0 equal 7 but are not written as integers, so they are refused. 18446744073709551616
  // is 2^64, one more than an unsigned 64-bit integer can hold. The array entry lacks the reason,
  // so it has seven values instead of eight.
  const std::vector<std::string> refused = {
      record("1", "\"windows-x86\"", "7", R"(,"extra":1)"),
      record("1", "\"windows-x86\"", "7", R"(,"reason":"Security fix")"),  // repeated
      record("1", "\"windows-x86\"", "\"7\"", ""),
      record("1", "\"windows-x86\"", "7.0", ""),
      record("1", "\"windows-x86\"", "7e0", ""),
      record("1", "\"windows-x86\"", "-7", ""),
      record("1", "\"windows-x86\"", "18446744073709551616", ""),
      record("4294967297", "\"windows-x86\"", "7", ""),  // beyond 32 bits, not wrapped to 1
      record("1", "\"Windows-x86\"", "7", ""),
      record("1", R"({"windows-x86":null})", "7", ""),
      "[1,\"windows-x86\",\"stable\",7,\"1.4.2\",\"1.3.0\",\"" + kDigestA + "\"]",
      "",
      "null",
  };
  for (const auto& text : refused) {
    EXPECT_EQ(error_of(decode_high_water(text, UpdateTarget::WindowsX86, UpdateChannel::Stable)),
              HighWaterError::Invalid)
        << text;
  }
  // The bytes are valid here, so the two refusals that follow come from the requested target or
  // channel alone.
  auto bytes = encode_high_water(stored_v1());
  ASSERT_TRUE(bytes);
  EXPECT_FALSE(decode_high_water(*bytes, UpdateTarget::LinuxX86_64, UpdateChannel::Stable));
  EXPECT_FALSE(decode_high_water(*bytes, UpdateTarget::WindowsX86, UpdateChannel::Preview));
  // A windows-x86_64 record fits no schema-1 slot, not even its own.
  std::string x64 = record("1", "\"windows-x86_64\"", "7", "");
  EXPECT_FALSE(decode_high_water(x64, UpdateTarget::WindowsX86_64, UpdateChannel::Stable));
}

TEST(HighWaterCodec, BoundsTheInputAt8192Bytes) {
  auto bytes = encode_high_water(stored_v1());
  ASSERT_TRUE(bytes);
  // Trailing spaces are allowed in schema 1, so padding brings a valid record to exactly 8192
  // bytes without changing its meaning. One more space can then fail only because of the size.
  std::string at_limit = *bytes + std::string(kMaxHighWaterBytes - bytes->size(), ' ');
  ASSERT_EQ(at_limit.size(), 8192u);
  EXPECT_TRUE(decode_high_water(at_limit, UpdateTarget::WindowsX86, UpdateChannel::Stable));
  EXPECT_EQ(error_of(decode_high_water(at_limit + " ", UpdateTarget::WindowsX86,
                                       UpdateChannel::Stable)),
            HighWaterError::Invalid);
}

TEST(HighWaterAdvance, MovesOnlyForwardWithoutContradiction) {
  struct Case {
    const char* what;
    std::function<void(HighWater&)> change;
    std::optional<HighWaterError> expected;
  };
  // At an equal revision the whole content must match. A higher revision may change the reason,
  // but the versions must not go down, and an unchanged latest version must keep its manifest
  // digest.
  const std::vector<Case> cases = {
      {"identical", [](HighWater&) {}, std::nullopt},
      {"newer revision and release",
       [](HighWater& r) {
         r.revision = 8;
         r.latest_version = "1.5.0";
         r.manifest_sha256 = kDigestB;
       },
       std::nullopt},
      {"newer revision, same release, new reason",
       [](HighWater& r) {
         // The reason is not tied to the release, so new wording is fine once the revision goes
         // up.
         r.revision = 8;
         r.reason = "Reworded";
       },
       std::nullopt},
      {"same latest, other manifest",
       [](HighWater& r) {
         // 1.4.2 already stands for the stored digest, and a higher revision cannot give it a
         // second one.
         r.revision = 8;
         r.manifest_sha256 = kDigestB;
       },
       HighWaterError::Equivocation},
      {"same revision, other reason", [](HighWater& r) { r.reason = "Other text"; },
       HighWaterError::Equivocation},
      {"same revision, higher latest",
       [](HighWater& r) {
         // Revision 7 already has its content, so even newer content under the same number is a
         // contradiction and not an advance.
         r.latest_version = "1.5.0";
         r.manifest_sha256 = kDigestB;
       },
       HighWaterError::Equivocation},
      {"higher revision, lower minimum",
       [](HighWater& r) {
         // The latest version rises, yet the minimum drops from 1.3.0 to 1.2.9. Each version is
         // compared on its own, so a gain in one does not make up for a loss in the other.
         r.revision = 8;
         r.latest_version = "1.5.0";
         r.minimum_version = "1.2.9";
       },
       HighWaterError::Rollback},
      {"higher revision, lower latest",
       [](HighWater& r) {
         r.revision = 8;
         r.latest_version = "1.4.1";
       },
       HighWaterError::Rollback},
      {"lower revision, all else higher",
       [](HighWater& r) {
         // Revision 6 is below the stored 7, and higher versions do not outweigh that. Latest and
         // minimum are equal, which keeps the candidate itself valid, so the result is Rollback
         // and not Invalid.
         r.revision = 6;
         r.latest_version = "9.0.0";
         r.minimum_version = "9.0.0";
         r.manifest_sha256 = kDigestB;
       },
       HighWaterError::Rollback},
      {"other channel",
       [](HighWater& r) {
         // The candidate is valid for Preview, but records of different slots cannot be ordered,
         // so the answer is Invalid rather than Rollback.
         r.channel = UpdateChannel::Preview;
         r.revision = 8;
       },
       HighWaterError::Invalid},
      {"other target", [](HighWater& r) { r.target = UpdateTarget::LinuxX86_64; },
       HighWaterError::Invalid},
      {"invalid candidate", [](HighWater& r) { r.reason = "no"; }, HighWaterError::Invalid},
  };
  const HighWater stored = stored_v1();
  for (const auto& c : cases) {
    HighWater candidate = stored;
    c.change(candidate);
    EXPECT_EQ(error_of(check_high_water_advance(stored, candidate)), c.expected) << c.what;
  }
  // The stored side is validated too. The candidate is valid and its revision 7 is above 0, so the
  // refusal must come from the damaged stored record.
  HighWater bad_stored = stored;
  bad_stored.revision = 0;
  EXPECT_EQ(error_of(check_high_water_advance(bad_stored, stored)), HighWaterError::Invalid);
}

TEST(ReleaseHighWaterV2, EncodesCanonicallyAndDecodesOnlyThoseBytes) {
  auto bytes = encode_release_high_water_v2(stored_v2());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, kV2Canonical);
  auto back = decode_release_high_water_v2(kV2Canonical, UpdateTarget::WindowsX86_64,
                                           UpdateChannel::Preview, UpdateAudience::Owner);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, stored_v2());

  // The same members and values as kV2Canonical, but in declared order, which schema 1 would
  // accept and schema 2 must not.
  const std::string declared_order =
      R"({"type":"brackenway-release-high-water-v2","schema_version":2,"target":"windows-x86_64",)"
      R"("channel":"preview","audience":"owner","release_id":"rel-2024_07","version":"2.0.0-rc.1",)"
      R"("descriptor_sha256":")" + kDigestB + "\"}";
  std::string escaped = kV2Canonical;
  // Replaces just the r of the release identifier with its escape. The parsed value stays the
  // same, so a decoder that compared values instead of bytes would let it through.
  escaped.replace(escaped.find("rel-2024"), 1, "\\u0072");
  const std::vector<std::string> refused = {
      " " + kV2Canonical,
      kV2Canonical + " ",
      " " + kV2Canonical + " ",
      declared_order,
      escaped,
      R"(["brackenway-release-high-water-v2",2,"windows-x86_64","preview","owner","rel-2024_07",)"
      R"("2.0.0-rc.1",")" + kDigestB + "\"]",
      std::string(4097, ' '),
      "",
  };
  for (const auto& text : refused) {
    EXPECT_EQ(error_of(decode_release_high_water_v2(text, UpdateTarget::WindowsX86_64,
                                                    UpdateChannel::Preview, UpdateAudience::Owner)),
              HighWaterError::Invalid)
        << text;
  }
  // The bytes are canonical, and only the requested audience differs from the one in the record.
  // The next check does the same for the channel.
  EXPECT_FALSE(decode_release_high_water_v2(kV2Canonical, UpdateTarget::WindowsX86_64,
                                            UpdateChannel::Preview, UpdateAudience::Public));
  EXPECT_FALSE(decode_release_high_water_v2(kV2Canonical, UpdateTarget::WindowsX86_64,
                                            UpdateChannel::Stable, UpdateAudience::Owner));
}

TEST(ReleaseHighWaterV2, AppliesEveryMemberRule) {
  struct Case {
    const char* what;
    std::function<void(HighWaterV2&)> change;
    bool valid;
  };
  // The baseline version is 2.0.0-rc.1, so moving it to Stable breaks the pre-release rule without
  // any other edit. Build metadata such as +1 is outside the version grammar on either channel.
  const std::vector<Case> cases = {
      {"as built", [](HighWaterV2&) {}, true},
      {"public audience", [](HighWaterV2& r) { r.audience = UpdateAudience::Public; }, true},
      {"stable pre-release", [](HighWaterV2& r) { r.channel = UpdateChannel::Stable; }, false},
      {"stable release",
       [](HighWaterV2& r) {
         // Dropping the pre-release part together with the channel change makes the record valid
         // again.
         r.channel = UpdateChannel::Stable;
         r.version = "2.0.0";
       },
       true},
      {"windows-x86 target", [](HighWaterV2& r) { r.target = UpdateTarget::WindowsX86; }, false},
      {"policy type", [](HighWaterV2& r) { r.type = "brackenway-update-policy-high-water-v2"; }, false},
      {"schema 1", [](HighWaterV2& r) { r.schema_version = 1; }, false},
      {"bad version", [](HighWaterV2& r) { r.version = "2.0.0+1"; }, false},
      {"bad release id", [](HighWaterV2& r) { r.release_id = "_rel"; }, false},
      {"80-byte release id", [](HighWaterV2& r) { r.release_id = std::string(80, 'r'); }, true},
      {"uppercase digest", [](HighWaterV2& r) { r.descriptor_sha256[0] = 'F'; }, false},
      {"unknown audience", [](HighWaterV2& r) { r.audience = static_cast<UpdateAudience>(5); }, false},
  };
  for (const auto& c : cases) {
    HighWaterV2 r = stored_v2();
    c.change(r);
    EXPECT_EQ(validate_release_high_water_v2(r).ok(), c.valid) << c.what;
    auto bytes = encode_release_high_water_v2(r);
    EXPECT_EQ(bytes.ok(), c.valid) << c.what;
    if (bytes) {
      // Takes the slot from the changed record itself, so cases that alter the audience or channel
      // still round-trip.
      EXPECT_TRUE(decode_release_high_water_v2(*bytes, r.target, r.channel, r.audience)) << c.what;
    } else {
      EXPECT_EQ(error_of(bytes), HighWaterError::Invalid) << c.what;
    }
  }
}

TEST(ReleaseHighWaterV2, AdvanceTiesVersionAndReleaseIdToOneContent) {
  struct Case {
    const char* what;
    std::function<void(HighWaterV2&)> change;
    std::optional<HighWaterError> expected;
  };
  // Schema 2 has no revision, so the version itself gives the order. Any change of content under
  // the same version is a contradiction.
  const std::vector<Case> cases = {
      {"identical", [](HighWaterV2&) {}, std::nullopt},
      {"new version, new release",
       [](HighWaterV2& r) {
         // 2.0.0 ranks above 2.0.0-rc.1, because a pre-release comes before its final release.
         r.version = "2.0.0";
         r.release_id = "rel-2024_08";
         r.descriptor_sha256 = kDigestA;
       },
       std::nullopt},
      {"new version, stored release id",
       [](HighWaterV2& r) {
         // The version moves up, but rel-2024_07 already names the stored descriptor, and one
         // release identifier must not cover two contents.
         r.version = "2.0.0";
         r.descriptor_sha256 = kDigestA;
       },
       HighWaterError::Equivocation},
      {"same version, new release id", [](HighWaterV2& r) { r.release_id = "rel-2024_08"; },
       HighWaterError::Equivocation},
      {"same version, new descriptor", [](HighWaterV2& r) { r.descriptor_sha256 = kDigestA; },
       HighWaterError::Equivocation},
      {"lower version",
       [](HighWaterV2& r) {
         // "beta" sorts before "rc", so this is older than the stored version. The new identifier
         // keeps the release-identifier rule out of the picture.
         r.version = "2.0.0-beta.9";
         r.release_id = "rel-old";
       },
       HighWaterError::Rollback},
      {"other channel",
       [](HighWaterV2& r) {
         // The version loses its pre-release part so that the candidate is valid on Stable; what
         // remains wrong is the change of slot.
         r.channel = UpdateChannel::Stable;
         r.version = "2.0.0";
       },
       HighWaterError::Invalid},
      {"other audience", [](HighWaterV2& r) { r.audience = UpdateAudience::Public; },
       HighWaterError::Invalid},
  };
  const HighWaterV2 stored = stored_v2();
  for (const auto& c : cases) {
    HighWaterV2 candidate = stored;
    c.change(candidate);
    EXPECT_EQ(error_of(check_release_high_water_advance(stored, candidate)), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace bw
