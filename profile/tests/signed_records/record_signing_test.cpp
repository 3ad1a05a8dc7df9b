/*
 * Covers the path from a JSON record to its signature and back: canonical bytes without the
 * top-level signature, signing followed by verification, and the error kinds of a failed check. A
 * small local record type stands in for the product's kinds, so the rules are tested apart from
 * any real record layout. Malformed input is told from a mismatch by kind, Corrupt against
 * Binding.
 */
#include "profile/signed_records/record_signing.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/strict_json.h"
#include "core/protocol/ed25519_verify.h"
#include "profile/signed_records/record_domains.h"
#include "profile/signed_records/signed_record_kind.h"
#include "profile/tests/signed_records/signed_record_check_support.h"
#include "profile/tests/signed_records/test_verifier.h"
#include "testing/test_keys.h"
#include "testing/strict_verification_memo_peer.h"

namespace bw {
namespace {

Json parse(std::string_view text) { return parse_strict_json(text).value(); }

std::string signing_bytes(std::string_view text) {
  return record_signing_bytes(parse(text)).value();
}

TEST(RecordSigning, SigningBytesFollowValuesNotSpelling) {
  // Members come out sorted by name at both levels, while the array keeps its order. Only the
  // outer signature is dropped; the inner one is data and stays.
  const std::string base = signing_bytes(
      R"({"domain":"d","a":1,"inner":{"signature":"x","b":[1,2]},"signature":"s"})");
  EXPECT_EQ(base, R"({"a":1,"domain":"d","inner":{"b":[1,2],"signature":"x"}})");
  // Member order, white space and the top-level signature change nothing.
  EXPECT_EQ(signing_bytes(R"( { "signature" : "other", "inner" : { "b" : [ 1 , 2 ],
      "signature" : "x" }, "a" : 1, "domain" : "d" } )"),
            base);
  EXPECT_EQ(signing_bytes(R"({"domain":"d","a":1,"inner":{"signature":"x","b":[1,2]}})"), base);
  // Any value does, a nested member named signature included.
  for (const char* changed : {
           R"({"domain":"d","a":2,"inner":{"signature":"x","b":[1,2]},"signature":"s"})",
           R"({"domain":"d","a":1,"inner":{"signature":"y","b":[1,2]},"signature":"s"})",
           R"({"domain":"d","a":1,"inner":{"signature":"x","b":[2,1]},"signature":"s"})",
       }) {
    EXPECT_NE(signing_bytes(changed), base) << changed;
  }
}

TEST(RecordSigning, CanonicalTextIsAsciiWithLowercaseEscapes) {
  struct Case {
    const char* text;  // JSON string member value as UTF-8
    const char* canonical;
  };
  // A character above U+FFFF becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
  // ten bits 0x3D give d83d and lower ten bits 0x200 give de00. DEL (0x7f) is escaped although it
  // is ASCII; '~' (0x7e), just below it, is not.
  const Case cases[] = {
      {"~", R"({"t":"~"})"},
      {"\x7f", R"({"t":"\u007f"})"},
      {"\xc3\xa9", R"({"t":"\u00e9"})"},
      {"\xef\xbf\xbf", R"({"t":"\uffff"})"},
      {"\xf0\x9f\x98\x80", R"({"t":"\ud83d\ude00"})"},
  };
  for (const auto& c : cases) {
    Json value = Json::object();
    value["t"] = c.text;
    EXPECT_EQ(encode_canonical_json(value).value(), c.canonical);
  }
  // Fractions have no canonical form here, and the refusal reaches down into nested arrays as the
  // second case shows.
  EXPECT_EQ(encode_canonical_json(Json(1.5)).error().kind, ProfileErrorKind::Corrupt);
  Json nested = Json::object();
  nested["signature"] = "";
  nested["x"] = Json::array({0.25});
  EXPECT_EQ(record_signing_bytes(nested).error().kind, ProfileErrorKind::Corrupt);
}

struct Note {
  std::string domain;
  std::uint64_t count = 0;
  std::string signature;
};

Json note_value(const Note& note) {
  return Json{{"domain", note.domain}, {"count", note.count}, {"signature", note.signature}};
}

// Ties the type to the function that builds its JSON tree and to the field that receives the
// signature, which is what sign needs to work on a Note.
constexpr auto kNoteKind = SignedRecordKind<Note>::tree<&note_value>(&Note::signature);

// Names the expected domain itself rather than taking it from the note, so a note that claims
// another domain fails. It is also the check that sign runs on its own result.
ProfileStatus verify_note(const Note& note, const InstallationVerifier& verifier) {
  return verify_signed_record(note_value(note), record_domain::kEconomicsHead, verifier);
}

TEST(RecordSigning, SignedRecordsVerifyOnlyUnchangedAndUnderTheirInstallation) {
  // The leftover signature must not matter: signing leaves it out of the message and then replaces
  // it.
  Note note{std::string(record_domain::kEconomicsHead), 42, "left over"};
  ASSERT_TRUE(kNoteKind.sign(note, testing::installation_key(), testing::installation_verifier(), verify_note).ok());
  // An Ed25519 signature has 64 bytes; in unpadded base64url, 63 of them give 84 characters and
  // the last one gives two more.
  ASSERT_EQ(note.signature.size(), 86U);
  const Json signed_value = note_value(note);
  ASSERT_TRUE(verify_signed_record(signed_value, record_domain::kEconomicsHead,
                                   testing::installation_verifier())
                  .ok());
  // Verifying again is answered by the memo.
  const auto verifications = StrictVerificationMemoTestPeer::strict_verifications(process_strict_verification_memo());
  // The counter is read after the first verification and must not move, which shows that this call
  // ran no new strict one even though it goes through another entry point.
  ASSERT_TRUE(verify_record_value(signed_value, testing::installation_verifier()).ok());
  EXPECT_EQ(StrictVerificationMemoTestPeer::strict_verifications(process_strict_verification_memo()), verifications);

  // Changes a copy and leaves the old signature in place, so each altered member is checked
  // against a signature made for the original value.
  auto with = [&](const char* member, Json value) {
    Json changed = signed_value;
    changed[member] = std::move(value);
    return changed;
  };
  std::string flipped = note.signature;
  // Either branch gives a different but valid base64url character, so the text still decodes to 64
  // bytes and fails as a wrong signature, not as a malformed one.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    Json record;
    ProfileErrorKind kind;
  };
  // A signature that is no 64-byte unpadded base64url text is Corrupt, as is a record that is no
  // object: 43 characters decode to 32 bytes, and the 86-character case fails on '/', which is
  // outside the url-safe alphabet. Readable records that do not match are Binding, and even an
  // added null member changes the signed bytes.
  const Case cases[] = {
      {"padded signature", with("signature", note.signature + "=="), ProfileErrorKind::Corrupt},
      {"32-byte signature", with("signature", note.signature.substr(0, 43)),
       ProfileErrorKind::Corrupt},
      {"standard alphabet", with("signature", std::string(85, 'A') + "/"),
       ProfileErrorKind::Corrupt},
      {"signature not a text", with("signature", 7), ProfileErrorKind::Corrupt},
      {"wrong signature", with("signature", flipped), ProfileErrorKind::Binding},
      {"changed member", with("count", 43), ProfileErrorKind::Binding},
      {"added member", with("extra", nullptr), ProfileErrorKind::Binding},
      {"other domain", with("domain", std::string(record_domain::kEconomicsEvent)),
       ProfileErrorKind::Binding},
      {"domain not a text", with("domain", 1), ProfileErrorKind::Binding},
      {"not an object", Json::array({1}), ProfileErrorKind::Corrupt},
  };
  for (const auto& c : cases) {
    auto checked =
        verify_signed_record(c.record, record_domain::kEconomicsHead, testing::installation_verifier());
    ASSERT_FALSE(checked.ok()) << c.what;
    EXPECT_EQ(checked.error().kind, c.kind) << c.what;
  }
  auto foreign = verify_signed_record(signed_value, record_domain::kEconomicsHead,
                                      testing::other_installation_verifier());
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().kind, ProfileErrorKind::Binding);
}

TEST(RecordSigning, SigningWithAnotherKeyFailsTheVerifyAfterSigning) {
  // The key in hand is not the profile's: the record is refused before it
  // could be stored.
  Note note{std::string(record_domain::kEconomicsHead), 1, ""};
  // The signature itself is sound for the service key; it is the verifier of the other
  // installation that turns it down, so the error is Binding.
  auto signed_note = kNoteKind.sign(note, testing::service_key(), testing::installation_verifier(), verify_note);
  ASSERT_FALSE(signed_note.ok());
  EXPECT_EQ(signed_note.error().kind, ProfileErrorKind::Binding);
}

}  // namespace
}  // namespace bw
