/*
 * Tests how an economics version identity is read from JSON, checked and digested. The sample
 * builders give a first revision without a previous reference and a second one with it, and tests
 * alter copies of these. Two readers are used: deserialize_version_identity_wire looks at shape
 * and JSON types, while deserialize_optional_version_identity also accepts null and refuses an
 * identity that breaks the rules on its values. Tests of a single value rule go through
 * valid_with, which reads with the first and then calls is_valid_economics_version_identity, and
 * the digest tests hash the samples or altered copies.
 */
#include "core/economics/version_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/strict_json.h"

namespace bw {
namespace {

// Five different digest-shaped texts, one for each digest member, so a reader that swapped two
// members would be caught.
const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');
const std::string kD(64, 'd');
const std::string kE(64, 'e');

// Revision 1, previous reference left out.
Json first_revision_object() {
  // Each entry is a name and value pair, and a list made up of such pairs becomes a JSON object.
  // These are 17 of the 18 members.
  return Json{{"account_id", "acct-1"},
              {"provider", "miningrigrentals"},
              {"rig_id", "123456"},
              {"grant_id", "grant-1"},
              {"revision", 1},
              {"creator_client_id", "client-1"},
              {"creator_session_id", "session-1"},
              {"creator_activation_epoch", 3},
              {"creator_controller_generation", 7},
              {"creator_proof_id", "proof-1"},
              {"creator_request_id", std::string(32, 'A')},
              {"creator_request_intent", kA},
              {"creator_request_issued_at", 1700000000},
              {"created_at", 1700000100},
              {"owner_document_digest", kB},
              {"commercial_policy_digest", kC},
              {"effective_settings_digest", kD}};
}

Json second_revision_object() {
  Json value = first_revision_object();
  value["revision"] = 2;
  value["previous_economics_reference"] = kE;
  return value;
}

// The same members as an array in declared order.
Json as_identity_array(const Json& object) {
  // The position is the only thing that names a value in the array form, so this list must match
  // the declared order. Revision sits at index 4 and previous_economics_reference at index 14.
  static const char* const kOrder[] = {"account_id",
                                       "provider",
                                       "rig_id",
                                       "grant_id",
                                       "revision",
                                       "creator_client_id",
                                       "creator_session_id",
                                       "creator_activation_epoch",
                                       "creator_controller_generation",
                                       "creator_proof_id",
                                       "creator_request_id",
                                       "creator_request_intent",
                                       "creator_request_issued_at",
                                       "created_at",
                                       "previous_economics_reference",
                                       "owner_document_digest",
                                       "commercial_policy_digest",
                                       "effective_settings_digest"};
  Json array = Json::array();
  for (const char* name : kOrder) {
    const auto it = object.find(name);
    // An absent member becomes null instead of being skipped; skipping it would shift the three
    // digests after it and leave 17 entries.
    array.push_back(it == object.end() ? Json(nullptr) : *it);
  }
  return array;
}

EconomicsVersionIdentityWire read_valid(const Json& value) {
  auto read = deserialize_optional_version_identity(value);
  EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error().message);
  // A failed expectation does not stop the helper, so it returns an empty identity here instead of
  // dereferencing a missing one.
  if (!read.ok() || !read->has_value()) return {};
  return **read;
}

// Puts one replacement into a valid sample and tells whether the identity is still valid. The
// replacement must have the right JSON type, as a reading error counts as a test failure and not
// as a plain false.
bool valid_with(const std::string& member, const Json& replacement) {
  // The previous reference is legal only from revision 2 on, so these two members are tried on the
  // second sample; on the first, a good reference would be refused too.
  Json value = member == "previous_economics_reference" || member == "revision"
                   ? second_revision_object()
                   : first_revision_object();
  value[member] = replacement;
  auto identity = deserialize_version_identity_wire(value);
  EXPECT_TRUE(identity.ok()) << member;
  return identity.ok() && is_valid_economics_version_identity(*identity);
}

TEST(EconomicsVersionIdentity, NullIsNoIdentityAndOtherShapesAreReadingErrors) {
  auto none = deserialize_optional_version_identity(Json(nullptr));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  for (const Json& value : {Json::object(), Json("identity"), Json(1), Json(true)}) {
    auto read = deserialize_optional_version_identity(value);
    ASSERT_FALSE(read.ok()) << value.dump();
    EXPECT_NE(read.error().kind, EconomicsReadFailure::Custom) << value.dump();
  }
}

TEST(EconomicsVersionIdentity, ReadsEveryMember) {
  const auto identity = read_valid(second_revision_object());
  EXPECT_EQ(identity.account_id, "acct-1");
  EXPECT_EQ(identity.provider, "miningrigrentals");
  EXPECT_EQ(identity.rig_id, "123456");
  EXPECT_EQ(identity.grant_id, "grant-1");
  EXPECT_EQ(identity.revision, 2u);
  EXPECT_EQ(identity.creator_client_id, "client-1");
  EXPECT_EQ(identity.creator_session_id, "session-1");
  EXPECT_EQ(identity.creator_activation_epoch, 3u);
  EXPECT_EQ(identity.creator_controller_generation, 7u);
  EXPECT_EQ(identity.creator_proof_id, "proof-1");
  EXPECT_EQ(identity.creator_request_id, std::string(32, 'A'));
  EXPECT_EQ(identity.creator_request_intent, kA);
  EXPECT_EQ(identity.creator_request_issued_at, 1700000000u);
  EXPECT_EQ(identity.created_at, 1700000100u);
  EXPECT_EQ(identity.previous_economics_reference, kE);
  EXPECT_EQ(identity.owner_document_digest, kB);
  EXPECT_EQ(identity.commercial_policy_digest, kC);
  EXPECT_EQ(identity.effective_settings_digest, kD);
}

TEST(EconomicsVersionIdentity, ArrayFormReadsAsTheObject) {
  for (const Json& object : {first_revision_object(), second_revision_object()}) {
    EXPECT_EQ(read_valid(as_identity_array(object)), read_valid(object));
  }
  Json seventeen = as_identity_array(first_revision_object());
  // Seventeen is the count of the object form without a previous reference, but the array form is
  // accepted with 18 entries alone.
  seventeen.erase(seventeen.size() - 1);
  Json nineteen = as_identity_array(first_revision_object());
  nineteen.push_back(kD);
  for (const Json& value : {seventeen, nineteen, Json::array()}) {
    auto read = deserialize_optional_version_identity(value);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, EconomicsReadFailure::WrongLength);
  }
  // The array form needs the previous reference's slot even when null.
  Json integer_as_text = as_identity_array(first_revision_object());
  // Index 4 is the revision; a text is not converted even when it spells a valid number.
  integer_as_text[4] = "1";
  EXPECT_EQ(deserialize_version_identity_wire(integer_as_text).error().kind,
            EconomicsReadFailure::WrongType);
}

TEST(EconomicsVersionIdentity, ObjectShapeRefusals) {
  Json extra = first_revision_object();
  extra["note"] = "x";
  EXPECT_EQ(deserialize_version_identity_wire(extra).error().kind,
            EconomicsReadFailure::UnknownMember);

  for (const char* name : {"account_id", "revision", "created_at", "creator_request_issued_at",
                           "effective_settings_digest"}) {
    Json missing = first_revision_object();
    missing.erase(name);
    auto read = deserialize_version_identity_wire(missing);
    ASSERT_FALSE(read.ok()) << name;
    EXPECT_EQ(read.error().kind, EconomicsReadFailure::MissingMember) << name;
    EXPECT_NE(read.error().message.find(name), std::string::npos) << read.error().message;
  }

  Json null_text = first_revision_object();
  null_text["grant_id"] = nullptr;
  EXPECT_EQ(deserialize_version_identity_wire(null_text).error().kind,
            EconomicsReadFailure::WrongType);
  Json number_reference = second_revision_object();
  number_reference["previous_economics_reference"] = 5;
  EXPECT_EQ(deserialize_version_identity_wire(number_reference).error().kind,
            EconomicsReadFailure::WrongType);
}

TEST(EconomicsVersionIdentity, IntegerMembersAreUnsigned64BitJsonIntegers) {
  // Parsed from text, as the receipt reader gives them.
  const auto with_revision = [](const std::string& number) {
    std::string text = second_revision_object().dump();
    const std::string from = "\"revision\":2";
    text.replace(text.find(from), from.size(), "\"revision\":" + number);
    return text;
  };
  // The largest unsigned 64-bit value must survive; a detour through a signed integer or a double
  // would change it.
  auto max = parse_strict_json(with_revision("18446744073709551615"));
  ASSERT_TRUE(max.has_value());
  EXPECT_EQ(read_valid(*max).revision, 18446744073709551615ULL);

  for (const char* number : {"-1", "\"1\"", "true", "null"}) {
    auto tree = parse_strict_json(with_revision(number));
    ASSERT_TRUE(tree.has_value()) << number;
    auto read = deserialize_optional_version_identity(*tree);
    ASSERT_FALSE(read.ok()) << number;
    EXPECT_EQ(read.error().kind, EconomicsReadFailure::WrongType) << number;
  }
  // The strict reader already refuses these texts; a tree built with them
  // is refused here too.
  for (const char* number : {"1.0", "1e3", "18446744073709551616"}) {
    EXPECT_FALSE(parse_strict_json(with_revision(number)).has_value()) << number;
    auto tree = parse_bounded_json(with_revision(number));
    // The bounded parser may refuse the text as well, and then there is no tree to test.
    if (!tree) continue;
    EXPECT_EQ(deserialize_optional_version_identity(*tree).error().kind,
              EconomicsReadFailure::WrongType)
        << number;
  }
  // The JSON kind counts and not the numeric value: 1.0 and 1e3 are whole numbers but stored as
  // floating point, so they are refused.
  for (const Json& bad : {Json(1.0), Json(-1), Json(1e3), Json(18446744073709551616.0)}) {
    Json value = first_revision_object();
    value["created_at"] = bad;
    EXPECT_EQ(deserialize_version_identity_wire(value).error().kind,
              EconomicsReadFailure::WrongType)
        << bad.dump();
  }
}

TEST(EconomicsVersionIdentity, PreviousReferenceMatchesTheRevision) {
  Json first_null = first_revision_object();
  first_null["previous_economics_reference"] = nullptr;
  EXPECT_EQ(read_valid(first_null), read_valid(first_revision_object()));
  EXPECT_FALSE(read_valid(first_null).previous_economics_reference.has_value());

  // Demands the Custom kind and the exact message, which shows that the value was read well and
  // then refused by the identity rules.
  const auto refused = [](const Json& value) {
    auto read = deserialize_optional_version_identity(value);
    return !read.ok() && read.error().kind == EconomicsReadFailure::Custom &&
           read.error().message == "invalid economics version identity";
  };
  Json first_with_reference = first_revision_object();
  first_with_reference["previous_economics_reference"] = kE;
  EXPECT_TRUE(refused(first_with_reference));

  Json second_without = second_revision_object();
  second_without.erase("previous_economics_reference");
  EXPECT_TRUE(refused(second_without));
  second_without["previous_economics_reference"] = nullptr;
  EXPECT_TRUE(refused(second_without));

  Json zero = first_revision_object();
  zero["revision"] = 0;
  EXPECT_TRUE(refused(zero));
  Json zero_with_reference = second_revision_object();
  zero_with_reference["revision"] = 0;
  EXPECT_TRUE(refused(zero_with_reference));

  // A previous reference must have digest form: 63 characters are one short, and the capital E is
  // not accepted although the length is right.
  EXPECT_FALSE(valid_with("previous_economics_reference", std::string(63, 'e')));
  EXPECT_FALSE(valid_with("previous_economics_reference", "E" + std::string(63, 'e')));
  EXPECT_FALSE(valid_with("previous_economics_reference", ""));
}

TEST(EconomicsVersionIdentity, RigIdAndProvider) {
  EXPECT_TRUE(valid_with("rig_id", "1"));
  EXPECT_TRUE(valid_with("rig_id", "18446744073709551615"));
  // The id is a text but must spell a nonzero unsigned 64-bit number in its one plain form.
  // 18446744073709551616 is one above the largest value and must not wrap to 0, and 01 would be a
  // second spelling of 1.
  for (const char* rig : {"0", "01", "+1", "-1", " 1", "1 ", "", "18446744073709551616",
                          "100000000000000000000", "1a"}) {
    EXPECT_FALSE(valid_with("rig_id", rig)) << '"' << rig << '"';
  }
  for (const char* provider : {"Miningrigrentals", "miningrigrentalS", "MININGRIGRENTALS",
                               "miningrigrentals ", "", "miningrigrental"}) {
    EXPECT_FALSE(valid_with("provider", provider)) << '"' << provider << '"';
  }
}

TEST(EconomicsVersionIdentity, CountersMustNotBeZeroButTimesMay) {
  // The JSON integer 0 reads without error, so it is the identity check that refuses it for
  // counters and allows it for times.
  EXPECT_FALSE(valid_with("creator_activation_epoch", 0));
  EXPECT_FALSE(valid_with("creator_controller_generation", 0));
  EXPECT_TRUE(valid_with("created_at", 0));
  EXPECT_TRUE(valid_with("creator_request_issued_at", 0));
}

TEST(EconomicsVersionIdentity, DigestTexts) {
  for (const char* member : {"creator_request_intent", "owner_document_digest",
                             "commercial_policy_digest", "effective_settings_digest"}) {
    EXPECT_TRUE(valid_with(member, std::string(64, '0'))) << member;
    // The form is 64 lowercase hexadecimal characters: A is a hex digit in the wrong case, and g
    // is none at all.
    EXPECT_FALSE(valid_with(member, "A" + std::string(63, 'a'))) << member;
    EXPECT_FALSE(valid_with(member, std::string(63, 'a'))) << member;
    EXPECT_FALSE(valid_with(member, std::string(65, 'a'))) << member;
    EXPECT_FALSE(valid_with(member, "g" + std::string(63, 'a'))) << member;
  }
}

TEST(EconomicsVersionIdentity, CreatorRequestIdIsOpaque) {
  // Lengths from 16 to 128 pass, with letters, digits, hyphen and underscore; the last case has 21
  // characters, so its dot and not its length causes the refusal.
  EXPECT_TRUE(valid_with("creator_request_id", std::string(16, 'x')));
  EXPECT_TRUE(valid_with("creator_request_id", std::string(128, 'Q')));
  EXPECT_TRUE(valid_with("creator_request_id", "abc-DEF_0123456789"));
  EXPECT_FALSE(valid_with("creator_request_id", std::string(15, 'x')));
  EXPECT_FALSE(valid_with("creator_request_id", std::string(129, 'x')));
  EXPECT_FALSE(valid_with("creator_request_id", std::string(20, 'x') + "."));
}

TEST(EconomicsVersionIdentity, IdentityTextsArePrintableAsciiUpTo128Bytes) {
  for (const char* member :
       {"account_id", "grant_id", "creator_client_id", "creator_session_id", "creator_proof_id"}) {
    // The tilde is 0x7e, the last printable character, and 0x7f just after it is refused. A lone
    // space is printable and passes, a tab does not. The last case ends in the two UTF-8 bytes of
    // an accented letter, which lie outside ASCII.
    EXPECT_TRUE(valid_with(member, std::string(128, '~'))) << member;
    EXPECT_TRUE(valid_with(member, " ")) << member;
    EXPECT_FALSE(valid_with(member, std::string(129, 'a'))) << member;
    EXPECT_FALSE(valid_with(member, "")) << member;
    EXPECT_FALSE(valid_with(member, "a\tb")) << member;
    EXPECT_FALSE(valid_with(member, "a\x7f")) << member;
    EXPECT_FALSE(valid_with(member, "caf\xc3\xa9")) << member;
  }
}

TEST(EconomicsVersionIdentity, DigestIsPinned) {
  // sha256 of the hand-written canonical text
  // {"domain":"velmorant.brackenway.owner-economics/v1/version","value":{
  //  "account_id":"acct-1","commercial_policy_digest":"c..c","created_at":1700000100,
  //  "creator_activation_epoch":3,"creator_client_id":"client-1",
  //  "creator_controller_generation":7,"creator_proof_id":"proof-1",
  //  "creator_request_id":"A x32","creator_request_intent":"a..a",
  //  "creator_request_issued_at":1700000000,"creator_session_id":"session-1",
  //  "effective_settings_digest":"d..d","grant_id":"grant-1","owner_document_digest":"b..b",
  //  "previous_economics_reference":null,"provider":"miningrigrentals","revision":1,
  //  "rig_id":"123456"}}
  // and the same with revision 2 and previous reference "e..e".
  EXPECT_EQ(economics_version_digest(read_valid(first_revision_object())).value(),
            "0ab8b1d4c9bde55f6be978107fb2258448b3b3d96fa5b0672e8b38c501554c82");
  EXPECT_EQ(economics_version_digest(read_valid(second_revision_object())).value(),
            "633d278f03c0257eb0eb04c93436d6d02e0de301278583001974311604c6be80");
}

TEST(EconomicsVersionIdentity, MissingAndNullPreviousReferenceDigestAlike) {
  Json null_reference = first_revision_object();
  null_reference["previous_economics_reference"] = nullptr;
  const auto missing = read_valid(first_revision_object());
  const auto null = read_valid(null_reference);
  EXPECT_EQ(economics_version_digest(missing).value(), economics_version_digest(null).value());
  // The value always carries the member, as null.
  const Json value = economics_version_identity_to_value(missing);
  // Writing the member as null instead of leaving it out is what makes the two forms hash alike,
  // and keeps the count at 18.
  ASSERT_TRUE(value.contains("previous_economics_reference"));
  EXPECT_TRUE(value["previous_economics_reference"].is_null());
  EXPECT_EQ(value.size(), 18u);
}

TEST(EconomicsVersionIdentity, EveryMemberChangesTheDigest) {
  const Json base_value = second_revision_object();
  const std::string base = economics_version_digest(read_valid(base_value)).value();
  EXPECT_EQ(economics_version_digest(read_valid(as_identity_array(base_value))).value(), base);
  for (const auto& [name, member] : base_value.items()) {
    Json changed = base_value;
    if (member.is_string()) {
      std::string text = member.get<std::string>();
      // Swaps the last character for one that surely differs: acct-1 becomes acct-2, and 123456
      // becomes 123451.
      text.back() = text.back() == '1' ? '2' : '1';
      changed[name] = text;
    } else {
      changed[name] = member.get<std::uint64_t>() + 1;
    }
    // The wire reader is needed because a changed value may break an identity rule, as the
    // provider text does, and read_valid would then fail. The digest is still expected for such an
    // identity.
    auto identity = deserialize_version_identity_wire(changed);
    ASSERT_TRUE(identity.ok()) << name;
    EXPECT_NE(economics_version_digest(*identity).value(), base) << name;
  }
  Json without_previous = first_revision_object();
  // Revision 2 without a reference is an invalid identity but still digests, here with null in
  // place of the earlier reference.
  without_previous["revision"] = 2;
  EXPECT_NE(
      economics_version_digest(deserialize_version_identity_wire(without_previous).value()).value(),
      base);
}

}  // namespace
}  // namespace bw
