/*
 * Signs JSON values with the test service key and checks that the verifiers accept them and refuse
 * altered ones with the expected failure. The signature is made over the canonical signing bytes
 * and stored as text in the value's "signature" member; a verifier decodes that text, rebuilds the
 * bytes from the value and checks one against the other. The keyed form first reads the key
 * identifier from the value and looks up the key. Values with two faults at once show which check
 * comes first. Tests that count verifications share one process-wide memo, so they compare counts
 * before and after.
 */
#include "core/protocol/value_signature.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/canonical_json.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/signature_text.h"
#include "testing/test_keys.h"
#include "testing/strict_verification_memo_peer.h"

namespace bw {
namespace {

const Ed25519PublicKey& service_verify_key() { return testing::service_key().public_key(); }

// A reply-like value signed by the test service key over its signing bytes.
Json signed_value(Json value) {
  // The top-level signature is not part of these bytes, so a value that already has one can be
  // signed again and simply gets a new one. All other members must be final before this point.
  auto bytes = canonical_signing_bytes(value);
  EXPECT_TRUE(bytes.ok());
  value["signature"] = testing::service_signature_text(bytes.value());
  return value;
}

Json sample_value() {
  // The nested member called "signature" is ordinary signed content: only the top-level one is
  // left out of the signing bytes, and a later case changes the nested one to prove it.
  return signed_value(Json{{"typ", "brackenway_pricing_reply"},
                           {"issued_at", 1700000000},
                           {"signing_key_id", testing::kServiceKeyId},
                           {"nested", Json{{"signature", "kept"}, {"n", 5}}}});
}

// 87 characters: strict base64 that decodes to 65 bytes.
std::string long_signature_text(const Json& value) {
  // A 64-byte signature takes 86 characters, 516 bits with the last 4 zero. One more character
  // makes 522 bits: 65 bytes and 2 spare bits, which "A" leaves at zero, so strict decoding
  // succeeds and only the length is wrong.
  return value["signature"].get<std::string>() + "A";
}

TEST(FindVerificationKey, ExactIdentifierOnly) {
  const TrustedKeySet keys = service_trusted_key_set(service_verify_key());
  auto found = find_verification_key(keys, "brackenway-ed25519-v1");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, service_verify_key());
  // Each identifier is one small step from the right one: letter case, a trailing blank, a missing
  // ending, another number, or nothing at all.
  for (const char* id : {"Brackenway-ed25519-v1", "brackenway-ed25519-v1 ", "brackenway-ed25519",
                         "brackenway-ed25519-v2", ""}) {
    EXPECT_FALSE(find_verification_key(keys, id).has_value()) << id;
  }
  EXPECT_FALSE(find_verification_key(TrustedKeySet{}, "brackenway-ed25519-v1").has_value());
}

TEST(VerifyValueSignature, AcceptsTheSignedValueAndMemoisesIt) {
  // Ed25519 signing is deterministic, so each call of sample_value gives the same value, signature
  // and memo entry. The count below rises by one only if nothing earlier in the process has
  // verified this value successfully through the memo.
  const Json value = sample_value();
  StrictVerificationMemo& memo = process_strict_verification_memo();
  const auto before = StrictVerificationMemoTestPeer::strict_verifications(memo);
  EXPECT_TRUE(verify_value_signature(value, service_verify_key()).ok());
  EXPECT_TRUE(verify_value_signature(value, service_verify_key()).ok());
  // Two successful calls cost one strict verification, because the second is answered from the
  // memo.
  EXPECT_EQ(StrictVerificationMemoTestPeer::strict_verifications(memo), before + 1);
  // Member order of the record as read does not matter: bytes are rebuilt.
  Json reordered = Json::parse(value.dump());
  EXPECT_TRUE(verify_value_signature(reordered, service_verify_key()).ok());
}

TEST(VerifyValueSignature, FailureCodesInOrder) {
  const Json good = sample_value();
  // Copies the signed value and changes the copy without signing it again, so the stored signature
  // still belongs to the old content.
  auto with = [&](auto change) {
    Json v = good;
    change(v);
    return v;
  };
  struct Case {
    const char* name;
    Json value;
    PricingFailure code;
  };
  // Malformed is expected only where the signature text decodes but the signing bytes cannot be
  // formed. The other faults, including an absent or non-string signature and a value that is no
  // object, give Signature.
  const Case cases[] = {
      {"no signature", with([](Json& v) { v.erase("signature"); }), PricingFailure::Signature},
      {"signature null", with([](Json& v) { v["signature"] = nullptr; }),
       PricingFailure::Signature},
      {"signature number", with([](Json& v) { v["signature"] = 5; }), PricingFailure::Signature},
      {"padded text",
       with([](Json& v) { v["signature"] = v["signature"].get<std::string>() + "=="; }),
       PricingFailure::Signature},
      {"65 bytes", with([&](Json& v) { v["signature"] = long_signature_text(good); }),
       PricingFailure::Signature},
      {"member changed after signing", with([](Json& v) { v["issued_at"] = 1700000001; }),
       PricingFailure::Signature},
      {"nested signature changed", with([](Json& v) { v["nested"]["signature"] = "other"; }),
       PricingFailure::Signature},
      {"member added", with([](Json& v) { v["extra"] = true; }), PricingFailure::Signature},
      // Signing bytes cannot be formed (a float) with a usable signature text.
      {"float member", with([](Json& v) { v["price"] = 1.5; }), PricingFailure::Malformed},
      // The signing bytes come before the 64-byte rule...
      {"float and 65 bytes", with([&](Json& v) {
         v["price"] = 1.5;
         v["signature"] = long_signature_text(good);
       }),
       PricingFailure::Malformed},
      // ...but after the decoding.
      {"float and bad text", with([](Json& v) {
         v["price"] = 1.5;
         v["signature"] = "not*base64";
       }),
       PricingFailure::Signature},
      {"not an object", Json::array({1, 2}), PricingFailure::Signature},
  };
  for (const auto& c : cases) {
    auto status = verify_value_signature(c.value, service_verify_key());
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error(), c.code) << c.name;
  }
  // The value is intact here and only the key differs, which gives the same code as a changed
  // value.
  auto wrong_key = verify_value_signature(good, testing::installation_key().public_key());
  ASSERT_FALSE(wrong_key.ok());
  EXPECT_EQ(wrong_key.error(), PricingFailure::Signature);
}

TEST(VerifyValueSignature, FailedVerificationIsNotMemoised) {
  Json value = sample_value();
  // Changed after signing, so the signature no longer matches the content.
  value["issued_at"] = 1;
  StrictVerificationMemo& memo = process_strict_verification_memo();
  const auto before = StrictVerificationMemoTestPeer::strict_verifications(memo);
  EXPECT_FALSE(verify_value_signature(value, service_verify_key()).ok());
  EXPECT_FALSE(verify_value_signature(value, service_verify_key()).ok());
  // Both calls reach the strict verification. Had the first failure been stored, the count would
  // have risen by one.
  EXPECT_EQ(StrictVerificationMemoTestPeer::strict_verifications(memo), before + 2);
}

TEST(VerifyKeyedValueSignature, FindsTheServiceKeyWithoutTheMemo) {
  const TrustedKeySet keys = service_trusted_key_set(service_verify_key());
  Json value = sample_value();
  value["issued_at"] = 1700000123;  // a value this binary has not memoised
  // The changed issued_at makes the old signature useless, so the value is signed again and the
  // old text is replaced.
  value = signed_value(value);
  StrictVerificationMemo& memo = process_strict_verification_memo();
  const auto before = StrictVerificationMemoTestPeer::strict_verifications(memo);
  EXPECT_TRUE(verify_keyed_value_signature(value, keys).ok());
  // The keyed check succeeded without adding to the memo's count.
  EXPECT_EQ(StrictVerificationMemoTestPeer::strict_verifications(memo), before);
  auto signature = decode_signature_text(value["signature"].get<std::string>());
  auto message = canonical_signing_bytes(value);
  // The unchanged count alone would not show whether an entry was stored. A memo key is built from
  // the public key, the message and the signature, so the same three are rebuilt here to look for
  // one.
  EXPECT_FALSE(memo.contains(strict_memo_key(service_verify_key(), message.value(), *signature)));
}

TEST(VerifyKeyedValueSignature, KeyIdentifierForms) {
  // A solidus, colon, at sign and full stop are part of the identifier's alphabet.
  const std::string slashed = "svc/keys:2@example.org_x";
  const std::string longest(128, 'k');
  // Both identifiers lead to the same key, so the loop below tests the identifier's form and
  // lookup and not the choice of key.
  TrustedKeySet::Map map;
  map.emplace(slashed, service_verify_key());
  map.emplace(longest, service_verify_key());
  const TrustedKeySet keys(std::move(map));

  for (const std::string& id : {slashed, longest}) {
    Json v = sample_value();
    // Set before signing, because the identifier is itself covered by the signature.
    v["signing_key_id"] = id;
    EXPECT_TRUE(verify_keyed_value_signature(signed_value(v), keys).ok()) << id;
  }

  struct Case {
    Json id;  // null here means the member is absent
    PricingFailure code;
  };
  // Mismatch means that the identifier is absent, not a string, or of the wrong form or length.
  // Signature means that the form is valid but the set has no such key; 127 letters are one short
  // of the longest entry, so a prefix does not count as a match.
  const Case cases[] = {
      {nullptr, PricingFailure::Mismatch},
      {5, PricingFailure::Mismatch},
      {"", PricingFailure::Mismatch},
      {std::string(129, 'k'), PricingFailure::Mismatch},
      {"key id", PricingFailure::Mismatch},
      {"key+id", PricingFailure::Mismatch},
      {"cl\xC3\xA9", PricingFailure::Mismatch},
      {"brackenway-ed25519-v1", PricingFailure::Signature},  // valid form, not in this set
      {std::string(127, 'k'), PricingFailure::Signature},
  };
  for (const auto& c : cases) {
    Json v = sample_value();
    if (c.id.is_null()) {
      v.erase("signing_key_id");
    } else {
      v["signing_key_id"] = c.id;
    }
    // Signed again after the change, so the signature is good and the identifier is the only
    // fault.
    auto status = verify_keyed_value_signature(signed_value(v), keys);
    ASSERT_FALSE(status.ok()) << c.id.dump();
    EXPECT_EQ(status.error(), c.code) << c.id.dump();
  }
}

TEST(VerifyKeyedValueSignature, FailureCodesInOrder) {
  const TrustedKeySet keys = service_trusted_key_set(service_verify_key());
  const Json good = sample_value();
  auto code_of_value = [&](const Json& v, const TrustedKeySet& set) {
    auto status = verify_keyed_value_signature(v, set);
    EXPECT_FALSE(status.ok()) << v.dump();
    // If the check wrongly succeeds there is no error to read. The expectation above has already
    // recorded the failure, and Malformed is returned merely to give the lambda a value.
    return status.ok() ? PricingFailure::Malformed : status.error();
  };
  Json no_signature_bad_id = good;
  no_signature_bad_id.erase("signature");
  no_signature_bad_id["signing_key_id"] = "bad id";
  // With both faults present Mismatch is reported, so the identifier's form is checked before the
  // signature is read.
  EXPECT_EQ(code_of_value(no_signature_bad_id, keys), PricingFailure::Mismatch);

  EXPECT_EQ(code_of_value(good, TrustedKeySet{}), PricingFailure::Signature);

  Json float_unknown = good;
  float_unknown["price"] = 2.5;
  float_unknown["signing_key_id"] = "other-key";
  // A float would give Malformed, but the unknown key is reported first: the lookup comes before
  // the signing bytes are formed.
  EXPECT_EQ(code_of_value(float_unknown, keys), PricingFailure::Signature);

  Json no_signature = good;
  no_signature.erase("signature");
  EXPECT_EQ(code_of_value(no_signature, keys), PricingFailure::Signature);

  Json float_member = good;
  float_member["price"] = 2.5;
  EXPECT_EQ(code_of_value(float_member, keys), PricingFailure::Malformed);
  float_member["signature"] = long_signature_text(good);
  // Still Malformed with a 65-byte signature, so the signing bytes are formed before the length is
  // judged.
  EXPECT_EQ(code_of_value(float_member, keys), PricingFailure::Malformed);

  Json long_signature = good;
  long_signature["signature"] = long_signature_text(good);
  EXPECT_EQ(code_of_value(long_signature, keys), PricingFailure::Signature);

  Json changed = good;
  changed["typ"] = "brackenway_pricing_reply_2";
  EXPECT_EQ(code_of_value(changed, keys), PricingFailure::Signature);

  // Signed by another key than the one its identifier names.
  TrustedKeySet::Map map;
  // The set holds the usual identifier with the installation key behind it. The lookup succeeds
  // and the verification itself has to refuse the value.
  map.emplace(std::string(kServiceSigningKeyId), testing::installation_key().public_key());
  EXPECT_EQ(code_of_value(good, TrustedKeySet(std::move(map))), PricingFailure::Signature);
}

// A signature text in which "__" stands in for the two bytes of U+00BF
// (0xC2 0xBF) must not verify: it is not the one text of that signature.
TEST(VerifyValueSignature, HighBytesInPlaceOfTheLastCharacterAreRefused) {
  Json value;
  std::string text;
  // A signature text has 85 neighbouring pairs, each "__" with a chance of about 1 in 4096, so
  // roughly one value in fifty will do and 10,000 tries are ample. Signing is deterministic, so
  // each run stops at the same n.
  for (int n = 0; n < 10'000 && text.find("__") == std::string::npos; ++n) {
    value = signed_value(Json{{"typ", "brackenway_pricing_reply"},
                              {"signing_key_id", testing::kServiceKeyId},
                              {"n", n}});
    text = value["signature"].get<std::string>();
  }
  const std::size_t at = text.find("__");
  ASSERT_NE(at, std::string::npos);
  // The unaltered value must verify first, otherwise the refusals below would prove nothing. This
  // also puts it in the memo, so the altered text is tried while the good one is remembered.
  ASSERT_TRUE(verify_value_signature(value, service_verify_key()).ok());
  const TrustedKeySet keys = service_trusted_key_set(service_verify_key());
  ASSERT_TRUE(verify_keyed_value_signature(value, keys).ok());

  Json altered = value;
  // Two bytes replace two characters, so the text keeps its length of 86 bytes and cannot be
  // refused for its length.
  altered["signature"] = text.substr(0, at) + "\xC2\xBF" + text.substr(at + 2);
  EXPECT_FALSE(decode_signature_text(altered["signature"].get<std::string>()).has_value());
  const auto status = verify_value_signature(altered, service_verify_key());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), PricingFailure::Signature);
  EXPECT_FALSE(verify_keyed_value_signature(altered, keys).ok());
}

TEST(VerifySignatureMember, FailureKinds) {
  Json object = {{"a", 1}, {"b", "text"}};
  object["signature"] =
      testing::service_signature_text(canonical_signing_bytes(object).value());
  const auto& key = testing::service_key().public_key();
  EXPECT_TRUE(verify_signature_member(object, key));

  // Turns the result into a number: -1 for success, otherwise the numeric value of the error.
  // Reordering that error type's enumerators would change the numbers expected below.
  auto kind = [&](const Json& v) {
    auto r = verify_signature_member(v, key);
    return r ? -1 : static_cast<int>(r.error());
  };
  Json changed = object;
  changed["a"] = 2;
  EXPECT_EQ(kind(changed), 2);
  Json padded = object;
  padded["signature"] = object["signature"].get<std::string>() + "==";
  EXPECT_EQ(kind(padded), 2);
  Json short_one = object;
  // 84 characters carry 504 bits, exactly 63 bytes with none left over, so the text decodes and is
  // refused for its length.
  short_one["signature"] = std::string(84, 'A');  // 63 bytes
  EXPECT_EQ(kind(short_one), 2);
  Json long_one = object;
  long_one["signature"] = std::string(87, 'A') + "A";  // 66 bytes
  EXPECT_EQ(kind(long_one), 2);
  Json missing = object;
  missing.erase("signature");
  EXPECT_EQ(kind(missing), 2);
  Json number = object;
  number["signature"] = 5;
  EXPECT_EQ(kind(number), 2);
  Json with_float = object;
  with_float["a"] = 1.5;
  // The signature text is still well formed, but a float prevents the signing bytes from being
  // formed, and that has its own kind, 0 instead of 2.
  EXPECT_EQ(kind(with_float), 0);
  // The cases above changed copies, so the original must still verify.
  EXPECT_EQ(kind(object), -1);
}

}  // namespace
}  // namespace bw
