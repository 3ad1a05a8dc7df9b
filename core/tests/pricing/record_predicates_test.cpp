/*
 * Covers small yes-or-no checks on cohorts, texts, JSON members and observed listings, mostly at
 * the edges where an answer flips. Some checks report that all is well and others that something
 * is wrong, so the expected answer for a bad value differs from one to the next.
 */
#include "core/pricing/record_predicates.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/protocol/binding_checks.h"
#include "core/protocol/pricing_policy.h"
#include "core/tests/pricing/pending_fixture.h"
#include "core/tests/protocol/member_scan_names_support.h"

namespace bw {
namespace {

// Source of both the digest in cohort_binding and the document in member_of; the two match as long
// as both call this.
Json policy() { return Json{{"kind", "test"}, {"minimum", "1"}}; }

Binding cohort_binding() {
  Binding b = pending_test::valid_binding();
  b.policy_digest = pricing_domain_digest("policy", policy()).value();
  return b;
}

Json member_of(const Binding& b) {
  return Json{{"rig_id", b.rig_id},     {"generation", b.generation}, {"proof_id", b.proof_id},
              {"currency", b.currency}, {"policy", policy()},         {"other", "ignored"}};
}

TEST(RecordPredicates, CohortMatchesTheBindingsMember) {
  const Binding b = cohort_binding();
  const Json match = member_of(b);
  EXPECT_TRUE(cohort_has_binding_member(Json::array({match}), b));
  EXPECT_FALSE(cohort_has_binding_member(Json::array(), b));
  EXPECT_FALSE(cohort_has_binding_member(match, b));
  // Spoils one member per row. Generation has to agree as an integer, so 7.0, the text "7" and -7
  // all fail, and a policy holding the fraction 1.5 must give a plain false.
  const std::pair<const char*, Json> changes[] = {
      {"rig_id", "124"},        {"generation", 8},       {"generation", -7},
      {"generation", 7.0},      {"generation", "7"},     {"proof_id", "proof-2"},
      {"currency", "btc"},      {"policy", Json{{"kind", "other"}}},
      {"policy", Json{{"x", 1.5}}},
  };
  for (const auto& [name, value] : changes) {
    Json entry = match;
    entry[name] = value;
    EXPECT_FALSE(cohort_has_binding_member(Json::array({entry}), b)) << name << value.dump();
    // One matching entry is enough, and a bad entry in front of it does not end the search.
    EXPECT_TRUE(cohort_has_binding_member(Json::array({entry, match}), b)) << name;
  }
  Json no_policy = match;
  no_policy.erase("policy");
  EXPECT_FALSE(cohort_has_binding_member(Json::array({no_policy}), b));
}

// Both checks answer true when at least one text is bad. Binding ids allow spaces and control
// characters such as 0x01 but not non-ASCII bytes; identity text must also be printable, so a tab
// and 0x7f fail there. Both refuse empty text and accept 128 bytes.
TEST(RecordPredicates, TextClasses) {
  const std::string b128(128, 'x');
  const std::string b129(129, 'x');
  using Texts = std::vector<std::string_view>;
  EXPECT_FALSE(has_invalid_binding_id(Texts{"a b", "\x01", b128}));
  EXPECT_TRUE(has_invalid_binding_id(Texts{"ok", b129}));
  EXPECT_TRUE(has_invalid_binding_id(Texts{""}));
  EXPECT_TRUE(has_invalid_binding_id(Texts{"gr\xC3\xA4nt"}));
  EXPECT_FALSE(has_invalid_binding_id(Texts{}));
  EXPECT_FALSE(has_unprintable_identity_text(Texts{"a b~", b128}));
  EXPECT_TRUE(has_unprintable_identity_text(Texts{"a\tb"}));
  EXPECT_TRUE(has_unprintable_identity_text(Texts{"ok", ""}));
  EXPECT_TRUE(has_unprintable_identity_text(Texts{"\x7f"}));
}

TEST(RecordPredicates, MemberScans) {
  const std::array<std::string_view, 2> names = {"a", "b"};
  const Json digests = Json{{"a", std::string(64, 'f')}, {"b", std::string(64, '0')}};
  EXPECT_TRUE(are_lowercase_digests(names, digests));
  EXPECT_FALSE(has_non_digest_member(names, digests));
  Json upper = digests;
  upper["b"] = std::string(64, 'F');
  EXPECT_FALSE(are_lowercase_digests(names, upper));
  EXPECT_TRUE(has_non_digest_member(names, upper));
  // A missing member counts as a non-digest, while the empty name list below passes because
  // nothing can fail.
  EXPECT_TRUE(has_non_digest_member(names, Json{{"a", std::string(64, 'f')}}));
  EXPECT_TRUE(are_lowercase_digests({}, Json::object()));

  EXPECT_TRUE(are_booleans(names, Json{{"a", true}, {"b", false}}));
  EXPECT_FALSE(are_booleans(names, Json{{"a", true}, {"b", "true"}}));
  EXPECT_FALSE(are_booleans(names, Json{{"a", true}}));

  EXPECT_TRUE(are_policy_decimals(names, Json{{"a", "0.123456789012"}, {"b", "10"}}));
  EXPECT_FALSE(are_policy_decimals(names, Json{{"a", "0.1234567890123"}, {"b", "10"}}));
  EXPECT_FALSE(are_policy_decimals(names, Json{{"a", "1.50"}, {"b", "10"}}));
  EXPECT_FALSE(are_policy_decimals(names, Json{{"a", 1}, {"b", "10"}}));

  const std::array<std::string_view, 1> digest = {"paid_rental_fingerprint_digest"};
  const Json null_member = Json{{"paid_rental_fingerprint_digest", nullptr}};
  // Null and absent count as the same here, so a record that spells out null does not differ from
  // one that omits the member.
  EXPECT_FALSE(differs_in_any_member(digest, null_member, Json::object()));
  EXPECT_FALSE(differs_in_any_member(digest, null_member, null_member));
  EXPECT_TRUE(differs_in_any_member(
      digest, null_member, Json{{"paid_rental_fingerprint_digest", std::string(64, 'a')}}));
  // The integer 5 and the floating 5.0 differ, so the stored number type matters as well as the
  // value.
  EXPECT_TRUE(differs_in_any_member(names, Json{{"a", 5}}, Json{{"a", 5.0}}));
}

TEST(RecordPredicates, ObservedListings) {
  struct Case {
    ObservedListing listing;
    bool valid;
  };
  // Fields are rig id, name, algorithm. The first id is 2^64, one past the unsigned 64-bit range;
  // its 20 digits pass, while 21 digits or a leading zero fail. Names may be 128 bytes of UTF-8
  // without edge spaces or control characters. Algorithms may be 64 characters and may hold dots,
  // hyphens and underscores, but no colon.
  const Case cases[] = {
      {{"18446744073709551616", "Rig A", "sha256"}, true},  // value not range-checked
      {{"1", std::string(128, 'n'), std::string(64, 'a')}, true},
      {{"1", "caf\xC3\xA9 rig", "scrypt-n.v_2"}, true},
      {{"01", "Rig", "sha256"}, false},
      {{"", "Rig", "sha256"}, false},
      {{"123456789012345678901", "Rig", "sha256"}, false},
      {{"1", "", "sha256"}, false},
      {{"1", std::string(129, 'n'), "sha256"}, false},
      {{"1", " Rig", "sha256"}, false},
      {{"1", "Rig\xC2\xA0", "sha256"}, false},   // trailing no-break space
      {{"1", "Ri\tg", "sha256"}, false},
      {{"1", "Ri\xC2\x85g", "sha256"}, false},   // C1 control
      {{"1", "\xC3\x28", "sha256"}, false},      // not UTF-8
      {{"1", "Rig", "sha:256"}, false},
      {{"1", "Rig", std::string(65, 'a')}, false},
      {{"1", "Rig", ""}, false},
  };
  for (const auto& c : cases) {
    const ObservedListing one[] = {c.listing};
    EXPECT_EQ(are_valid_observed_listings(one), c.valid) << c.listing.rig_id << " " << c.listing.name
                                                          << " " << c.listing.algorithm;
  }
  EXPECT_TRUE(are_valid_observed_listings({}));
  // The first listing is good, so the leading space in the second shows that the scan goes past
  // the first.
  const ObservedListing two[] = {{"1", "Rig", "sha256"}, {"2", " x", "sha256"}};
  EXPECT_FALSE(are_valid_observed_listings(two));
}

}  // namespace
}  // namespace bw
