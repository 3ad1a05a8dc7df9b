/*
 * Makes pending rental extension records from signed review tokens and checks their stored text,
 * size bound, stage rules, token rules and signatures. `made` builds a prepared record, `stored`
 * writes it, and `extension_read_kind` reads a text under the installation's verifier. There are
 * two signatures, the token's own and the record's, and the record's also covers the token's. A
 * case that is to reach a rule behind the signature check must therefore sign the record again
 * after its change, while edits of the stored text leave the old signature in place.
 */
#include "profile/side_records/rental_extension_pending.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "profile/tests/side_records/side_records_fixture.h"
#include "profile/tests/signed_records/test_verifier.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

using testing::edit_stored;
using testing::installation_key;
using testing::signed_review_token;

// Passing another token changes what the record carries; the keys stay those of the installation.
// The maker takes a verifier as well as a key, and it can refuse the result, as later tests show.
PendingExtension made(const ReviewToken& token = signed_review_token()) {
  auto record = make_rental_extension_pending(token, installation_key(), testing::installation_verifier());
  EXPECT_TRUE(record.ok());
  return std::move(record).value();
}

// The expectation only records a failure and does not stop, so this is for records that fit the
// size bound; the test of an oversized record calls the writer directly.
std::string stored(const PendingExtension& record) {
  auto text = write_rental_extension_pending_json(record);
  EXPECT_TRUE(text.ok());
  return std::move(text).value();
}

// Gives the error kind, or Missing when the text was accepted, so that one comparison covers both
// outcomes.
ProfileErrorKind extension_read_kind(std::string_view text) {
  auto read = read_rental_extension_pending(text, testing::installation_verifier());
  return read ? ProfileErrorKind::Missing : read.error().kind;  // Missing: it read
}

TEST(RentalExtensionPending, MakesAPreparedRecordWhoseTextReadsAndWritesBackByteForByte) {
  const PendingExtension record = made();
  EXPECT_EQ(record.domain, kRentalExtensionPendingDomain);
  EXPECT_EQ(record.stage, ExtensionStage::Prepared);
  // 64 signature bytes are 512 bits, which take 86 base64 characters at 6 bits each when no
  // padding is written.
  EXPECT_EQ(record.signature.size(), 86U);
  const std::string text = stored(record);
  // The binding is written out in full to pin the member order and the number forms. Its times
  // agree with its length: 1700007200 - 1699996400 = 10800 seconds, which is 180 minutes.
  const std::string b = R"({"provider":"miningrigrentals","account_id":"acct-1","grant_id":"grant.1@x",)"
                        R"("provider_userid":"4242","rig_id":"9","controller_generation":3,)"
                        R"("controller_proof_id":"proof:1","active_rental_id":"5001",)"
                        R"("observed_at":1700000000,"starts_at":1699996400,"ends_at":1700007200,)"
                        R"("length_minutes":180,"extended_minutes":0,"context_digest":")" +
                        std::string(64, 'c') + "\"}";
  const ReviewToken& t = record.token;
  // Absent optional members are written as null and not left out, so each stage has the same set
  // of members in its text.
  EXPECT_EQ(text,
            R"({"domain":"velmorant.brackenway.rental-extension-pending/v1","token":{)"
            R"("schema_version":1,"installation_id":")" + t.installation_id +
                R"(","session_id":")" + t.session_id +
                R"(","activation_epoch":7,"request_id":"review-request-1","binding":)" + b +
                R"(,"requested_minutes":30,"issued_at":1700000010,"expires_at":1700000070,)"
                R"("intent_digest":")" + t.intent_digest + R"(","signature":")" + t.signature +
                R"("},"stage":"prepared","armed_at":null,"claimed_at":null,)"
                R"("provider_nonce":null,"signature":")" + record.signature + "\"}");

  auto read = read_rental_extension_pending(text, testing::installation_verifier());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(stored(*read), text);

  // Members in another order, white space around: the same record, written
  // again in declaration order; absent optional members read as null.
  const std::string shuffled = " \n" + edit_stored(text, [](Json& v) {
    v.erase("armed_at");
    v.erase("claimed_at");
    v.erase("provider_nonce");
  }) + "\t\r\n ";
  auto again = read_rental_extension_pending(shuffled, testing::installation_verifier());
  ASSERT_TRUE(again.ok());
  // The signature still verifies although the stored bytes differ, because it is made over the
  // record's members and not over the text that was read.
  EXPECT_EQ(stored(*again), text);
}

TEST(RentalExtensionPending, BoundsTheStoredTextBeforeParsing) {
  const std::string text = stored(made());
  // Also guards the unsigned subtraction below, which would wrap if the text were longer than the
  // bound.
  ASSERT_LT(text.size(), kMaxRentalExtensionPendingBytes);
  const std::string padded = text + std::string(kMaxRentalExtensionPendingBytes - text.size(), ' ');
  // Trailing white space is allowed, so the padding tests nothing but size: exactly the bound is
  // read, and one more space is Overflow and not Corrupt.
  EXPECT_EQ(extension_read_kind(padded), ProfileErrorKind::Missing);
  EXPECT_EQ(extension_read_kind(padded + " "), ProfileErrorKind::Overflow);

  // A token too large to keep is refused by the writer.
  PendingExtension big = made();
  // The token's signature alone takes up the whole bound, so the other members push the text past
  // it.
  big.token.signature = std::string(kMaxRentalExtensionPendingBytes, 'A');
  EXPECT_EQ(write_rental_extension_pending_json(big).error().kind, ProfileErrorKind::Overflow);
}

TEST(RentalExtensionPending, RefusesStoredTextsWithTheirKinds) {
  const std::string text = stored(made());
  // The text is a function, so each case builds its input only when the loop reaches it.
  struct Case {
    const char* name;
    std::function<std::string()> text;
    ProfileErrorKind kind;
  };
  // The returned function outlives this call, so it must hold `edit` by value; `text` belongs to
  // the test and can be held by reference.
  auto edited = [&](std::function<void(Json&)> edit) {
    return [&text, edit] { return edit_stored(text, edit); };
  };
  // The edited texts keep a signature that no longer fits, yet malformed ones still give Corrupt,
  // so form is judged before the signature. 4294967296 is 2^32, one more than a 32-bit member can
  // hold. The letter case of a stage is an error of form, while that of the domain is a Binding
  // error, since the domain is read as plain text and then compared.
  const std::vector<Case> cases = {
      {"trailing byte", [&] { return text + "x"; }, ProfileErrorKind::Corrupt},
      {"second object", [&] { return text + text; }, ProfileErrorKind::Corrupt},
      {"array form", edited([](Json& v) { v = Json::array({v["domain"], v["token"]}); }),
       ProfileErrorKind::Corrupt},
      {"stage letter case", edited([](Json& v) { v["stage"] = "Prepared"; }),
       ProfileErrorKind::Corrupt},
      {"stage as object", edited([](Json& v) { v["stage"] = Json{{"prepared", nullptr}}; }),
       ProfileErrorKind::Corrupt},
      {"unknown member", edited([](Json& v) { v["extra"] = 1; }), ProfileErrorKind::Corrupt},
      {"unknown member in binding",
       edited([](Json& v) { v["token"]["binding"]["note"] = "x"; }), ProfileErrorKind::Corrupt},
      {"missing token member", edited([](Json& v) { v["token"].erase("issued_at"); }),
       ProfileErrorKind::Corrupt},
      {"missing signature", edited([](Json& v) { v.erase("signature"); }),
       ProfileErrorKind::Corrupt},
      {"32-bit member out of range",
       edited([](Json& v) { v["token"]["requested_minutes"] = 4294967296ULL; }),
       ProfileErrorKind::Corrupt},
      {"negative time", edited([](Json& v) { v["armed_at"] = -1; }), ProfileErrorKind::Corrupt},
      {"time as text", edited([](Json& v) { v["armed_at"] = "1"; }), ProfileErrorKind::Corrupt},
      {"fraction",
       [&] {
         // Edited as raw text, so that exactly this spelling of the number reaches the reader.
         const std::string from = R"("length_minutes":180)";
         std::string t = text;
         return t.replace(t.find(from), from.size(), R"("length_minutes":180.0)");
       },
       ProfileErrorKind::Corrupt},
      {"exponent",
       [&] {
         // 18e1 equals 180, so the value is right and only the spelling can be refused.
         const std::string from = R"("length_minutes":180)";
         std::string t = text;
         return t.replace(t.find(from), from.size(), R"("length_minutes":18e1)");
       },
       ProfileErrorKind::Corrupt},
      {"prepared with armed_at 0", edited([](Json& v) { v["armed_at"] = 0; }),
       ProfileErrorKind::Binding},
      {"domain letter case",
       edited([](Json& v) { v["domain"] = "Velmorant.brackenway.rental-extension-pending/v1"; }),
       ProfileErrorKind::Binding},
      {"domain trailing space",
       edited([](Json& v) { v["domain"] = std::string(kRentalExtensionPendingDomain) + " "; }),
       ProfileErrorKind::Binding},
      {"signature padded",
       edited([](Json& v) { v["signature"] = v["signature"].get<std::string>() + "=="; }),
       ProfileErrorKind::Corrupt},
      {"signature standard alphabet",
       edited([](Json& v) {
         // `+` and `/` belong to the standard base64 alphabet; the URL-safe one has `-` and `_` in
         // their place. The length stays at 86, so only the alphabet is wrong.
         std::string s = v["signature"].get<std::string>();
         s[0] = '+';
         s[1] = '/';
         v["signature"] = s;
       }),
       ProfileErrorKind::Corrupt},
      {"signature of 63 bytes",
       edited([](Json& v) { v["signature"] = std::string(84, 'A'); }),
       ProfileErrorKind::Corrupt},
      {"signature over other bytes",
       edited([&](Json& v) { v["signature"] = made(signed_review_token([](ReviewToken& t) {
                                                 // The record was made for 30 minutes, so a signature
                                                 // made for 31 is well formed and from the right key
                                                 // but covers other bytes.
                                                 t.requested_minutes = 31;
                                               })).signature; }),
       ProfileErrorKind::Binding},
      {"token changed after signing",
       edited([](Json& v) { v["token"]["requested_minutes"] = 31; }), ProfileErrorKind::Binding},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extension_read_kind(c.text()), c.kind) << c.name;
  }
}

// The stage rules judged on records signed as they stand.
TEST(RentalExtensionPending, JudgesTheStageMembers) {
  struct Case {
    const char* name;
    ExtensionStage stage;
    // An empty brace in the table means the member is absent, while 0 means it is present with the
    // value zero. The two differ: a prepared record with armed time 0 is refused, and an armed
    // record with time 0 is accepted.
    std::optional<std::uint64_t> armed, claimed, nonce;
    bool accepted;
  };
  constexpr std::uint64_t kTop = kMaxProviderNonce;
  // Prepared allows none of the three members, Armed needs its time alone, and Claimed needs all
  // three. The claim may fall on the armed time but not before it, so 100 and 100 pass while 100
  // and 99 fail. A nonce runs from 1 up to and including the top value.
  const std::vector<Case> cases = {
      {"prepared", ExtensionStage::Prepared, {}, {}, {}, true},
      {"prepared armed 0", ExtensionStage::Prepared, 0, {}, {}, false},
      {"prepared with nonce", ExtensionStage::Prepared, {}, {}, 5, false},
      {"armed", ExtensionStage::Armed, 100, {}, {}, true},
      {"armed at 0", ExtensionStage::Armed, 0, {}, {}, true},
      {"armed without time", ExtensionStage::Armed, {}, {}, {}, false},
      {"armed and claimed", ExtensionStage::Armed, 100, 100, {}, false},
      {"claimed at armed", ExtensionStage::Claimed, 100, 100, 1, true},
      {"claimed before armed", ExtensionStage::Claimed, 100, 99, 1, false},
      {"nonce at top", ExtensionStage::Claimed, 100, 200, kTop, true},
      {"nonce 0", ExtensionStage::Claimed, 100, 200, 0, false},
      {"nonce past top", ExtensionStage::Claimed, 100, 200, kTop + 1, false},
      {"claimed without nonce", ExtensionStage::Claimed, 100, 200, {}, false},
  };
  for (const auto& c : cases) {
    PendingExtension r = made();
    r.stage = c.stage;
    r.armed_at = c.armed;
    r.claimed_at = c.claimed;
    r.provider_nonce = c.nonce;
    // Signed only after the stage members are set, so that a refusal comes from the stage rules
    // and not from a stale signature.
    r.signature = sign_rental_extension_pending(r, installation_key()).value();
    // The writer does not judge the stage rules: it also writes the records that the reader must
    // refuse.
    const std::string text = stored(r);
    auto read = read_rental_extension_pending(text, testing::installation_verifier());
    ASSERT_EQ(read.ok(), c.accepted) << c.name;
    if (read) {
      EXPECT_EQ(stored(*read), text) << c.name;
    } else {
      // Broken stage rules are Binding errors, because the text itself is well formed.
      EXPECT_EQ(read.error().kind, ProfileErrorKind::Binding) << c.name;
    }
  }
}

// Token and binding rules, on tokens signed as they stand: a token that
// fails its intent check is neither made nor read.
TEST(RentalExtensionPending, RefusesTokensThatFailTheirIntentCheck) {
  struct Case {
    const char* name;
    std::function<void(ReviewToken&)> edit;
    bool accepted;
  };
  // The limits are tested from both sides: 10,080 minutes, which is seven days, passes and one
  // more fails; a token may expire 120 seconds after it was issued but not 121. A rig id must be a
  // positive decimal number with no sign and no leading zero, and the provider name must match in
  // letter case.
  const std::vector<Case> cases = {
      {"10080 minutes", [](ReviewToken& t) { t.requested_minutes = 10'080; }, true},
      {"10081 minutes", [](ReviewToken& t) { t.requested_minutes = 10'081; }, false},
      {"0 minutes", [](ReviewToken& t) { t.requested_minutes = 0; }, false},
      {"expires at +120", [](ReviewToken& t) { t.expires_at = t.issued_at + 120; }, true},
      {"expires at +121", [](ReviewToken& t) { t.expires_at = t.issued_at + 121; }, false},
      {"rig id zero", [](ReviewToken& t) { t.binding.rig_id = "0"; }, false},
      {"rig id leading zero", [](ReviewToken& t) { t.binding.rig_id = "012"; }, false},
      {"rig id with plus", [](ReviewToken& t) { t.binding.rig_id = "+12"; }, false},
      {"provider case", [](ReviewToken& t) { t.binding.provider = "MiningRigRentals"; }, false},
  };
  const std::string good = stored(made());
  for (const auto& c : cases) {
    // The token is edited through the fixture, so it carries a signature over the edited values
    // and can only fail on the rule under test.
    const ReviewToken token = signed_review_token(c.edit);
    auto record = make_rental_extension_pending(token, installation_key(), testing::installation_verifier());
    ASSERT_EQ(record.ok(), c.accepted) << c.name;
    if (!c.accepted) {
      EXPECT_EQ(record.error().kind, ProfileErrorKind::Binding) << c.name;
      // The same token inside a well-signed pending record does not read either.
      PendingExtension forged = made();
      // The maker refuses this token, so it is put into a good record by hand. Signing the record
      // again leaves the token as the only thing the reader can object to.
      forged.token = token;
      forged.signature = sign_rental_extension_pending(forged, installation_key()).value();
      EXPECT_EQ(extension_read_kind(stored(forged)), ProfileErrorKind::Binding) << c.name;
    } else {
      // A token that the maker accepts must also pass the reader, so both sides keep the same
      // limits.
      EXPECT_EQ(extension_read_kind(stored(*record)), ProfileErrorKind::Missing) << c.name;
    }
  }
}

TEST(RentalExtensionPending, VerifiesUnderTheInstallationKeyNotTheSigningKey) {
  // A key pair that is not the installation's signs a record that its own
  // public key would accept; the installation key refuses it.
  const auto other = Ed25519KeyPair::from_seed(std::vector<std::uint8_t>(32, 7)).value();
  // The token is well signed here and only the record's key is wrong, so the maker must check its
  // own result against the installation's verifier and not just sign.
  auto made_with_other = make_rental_extension_pending(signed_review_token(), other, testing::installation_verifier());
  ASSERT_FALSE(made_with_other.ok());
  EXPECT_EQ(made_with_other.error().kind, ProfileErrorKind::Binding);

  PendingExtension r = made();
  // The reader must refuse the same key on its own, since a stored text need not come from the
  // maker.
  r.signature = sign_rental_extension_pending(r, other).value();
  EXPECT_EQ(extension_read_kind(stored(r)), ProfileErrorKind::Binding);

  // The profile of another installation refuses this installation's records.
  const std::string text = stored(made());
  // The text is one the home installation accepts, so the refusal depends on the verifier alone.
  auto foreign = read_rental_extension_pending(text, testing::other_installation_verifier());
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().kind, ProfileErrorKind::Binding);
  EXPECT_FALSE(make_rental_extension_pending(signed_review_token(), installation_key(),
                                             testing::other_installation_verifier()));
}

TEST(RentalExtensionPending, SigningBytesCoverTheTokenWithItsSignatureAndNotTheRecordSignature) {
  PendingExtension r = made();
  // Taken before any change, to compare the later signing bytes with.
  const auto bytes = rental_extension_pending_kind().signing_bytes(r).value();
  r.signature = "changed";
  // The record's signature has to stay outside the signed bytes, or signing would depend on its
  // own result and no reader could rebuild the same bytes.
  EXPECT_EQ(rental_extension_pending_kind().signing_bytes(r).value(), bytes);
  // With the token's signature included, a record is tied to one exact signed token and not just
  // to the token's values.
  EXPECT_NE(bytes.find(R"("signature":")" + r.token.signature + "\""), std::string::npos);
  // Absent members are signed as null, which is why a text that leaves them out still verifies.
  EXPECT_NE(bytes.find(R"("armed_at":null)"), std::string::npos);
  r.token.signature = "changed";
  // Replacing just the token's signature changes the signed bytes, so it cannot be swapped under
  // an existing record signature.
  EXPECT_NE(rental_extension_pending_kind().signing_bytes(r).value(), bytes);
}

}  // namespace
}  // namespace bw
