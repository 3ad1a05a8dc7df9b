/*
 * Exercises the identity document, a small JSON text holding a schema number, a base64 signing
 * seed and an optional retained account session, which is stored only in protected form. Creating
 * or encoding gives a protected blob, and loading unprotects it, parses the text and checks its
 * values. The fixture can enter this path halfway: it protects hand-written text to try the
 * reader, and unprotects a written blob to compare the exact text. Errors tell apart text of the
 * wrong shape, values that break a rule, and failures of protection or of the random source. The
 * session rules are also tried directly, without protection.
 */
#include "platform/identity/installation_identity.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "core/util/byte_text.h"
#include "core/util/hex.h"
#include "testing/temp_dir.h"
#include "testing/fake_random.h"
#include "testing/hex_decode.h"
#include "testing/wipe_counter.h"

namespace bw {
namespace {

using testing::TempDir;

// RFC 8032 test 1.
const std::string kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public key that belongs to kSeedHex, so a load that decodes the seed wrongly shows up as a
// different key.
const std::string kPublicHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// The bytes of kSeedHex in standard base64: 32 bytes give 44 characters, the last of them padding.
// The text holds a "/", which lets a case below swap in "_" and so try the URL alphabet.
const std::string kSeedB64 = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
const std::string kNonce = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX";  // bytes 0..23
const std::string kSessionId = "0123456789abcdef0123456789abcdef";

// The epoch is text and is pasted in without quotes, so a case can pass what a 64-bit integer
// could not carry: -1, a quoted "7", or 18446744073709551616.
std::string session_json(const std::string& account = "acct", const std::string& nonce = kNonce,
                         const std::string& session = kSessionId, const std::string& epoch = "7") {
  return R"({"account_id":")" + account + R"(","startup_nonce":")" + nonce + R"(","session_id":")" +
         session + R"(","activation_epoch":)" + epoch + "}";
}

// With no arguments this is, byte for byte, what the encoder writes for this seed without a
// session; SessionRoundTripsAndIsKept relies on that. The extra text lands after the key's closing
// quote, so it must bring its own leading comma.
std::string document(const std::string& key = kSeedB64, const std::string& extra = "") {
  return R"({"schema":1,"private_key_b64":")" + key + "\"" + extra + "}";
}

// Keeps every member rule, so a test can spoil or change one member and know that this member
// decides the outcome.
RetainedAccountSession valid_session() { return {"owner@example.com", kNonce, kSessionId, 42}; }

class IdentityTest : public ::testing::Test {
 protected:
  // Must stay above protection, whose initializer asks it for the keys path; members are
  // initialized in the order they are declared.
  TempDir tmp;
  UserProtection protection{tmp.sub("keys"), system_random()};

  // Protects the text as it stands, without checking it, so broken documents get through to the
  // reader and the error comes from parsing rather than from unprotecting.
  PlatformResult<InstallationIdentity> load_text(const std::string& text) {
    auto blob = protection.protect(bytes_of_text(text), "test");
    EXPECT_TRUE(blob.ok());
    return load_identity_document(protection, *blob);
  }
  // Gives the plain JSON inside a blob, so tests can compare member order, number format and
  // absent members exactly.
  std::string clear_text(const std::vector<std::uint8_t>& blob) {
    auto clear = protection.unprotect(blob);
    EXPECT_TRUE(clear.ok());
    return {clear->begin(), clear->end()};
  }
  IdentitySigningKey rfc_key() {
    auto seed = from_hex(kSeedHex);
    return std::move(IdentitySigningKey::from_seed(*seed)).value();
  }
};

// Ties creation to a known seed: the scripted bytes must come back as the seed, and the public key
// must match the one libsodium derives from the same bytes.
TEST_F(IdentityTest, CreatedIdentityLoadsBackWithoutSession) {
  bw::testing::ScriptedRandom random;  // the seed is 0, 1, ..., 31
  auto blob = create_identity_document(protection, random);
  ASSERT_TRUE(blob.ok());
  // Only the seed is drawn from this source. The fixture's protection was given its own source, so
  // its draws are not counted here.
  EXPECT_EQ(random.bytes_drawn(), 32U);
  auto identity = load_identity_document(protection, *blob);
  ASSERT_TRUE(identity.ok());
  EXPECT_FALSE(identity->retained_account_session.has_value());

  std::array<std::uint8_t, 32> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i);
  std::array<std::uint8_t, 32> expected_public{};
  std::array<std::uint8_t, 64> secret{};
  // sodium_init returns 0 the first time and 1 when the library is already set up, so both pass
  // and only -1 fails.
  ASSERT_EQ(sodium_init() >= 0, true);
  crypto_sign_seed_keypair(expected_public.data(), secret.data(), seed.data());
  EXPECT_EQ(identity->signing_key.public_key(), expected_public);
  EXPECT_TRUE(std::equal(seed.begin(), seed.end(), identity->signing_key.seed().begin()));
  // An identity without a session is written without the member, not with a null one.
  EXPECT_EQ(clear_text(*blob),
            R"({"schema":1,"private_key_b64":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})");
}

// The fixture has already constructed its protection on this path, so the absent folder shows two
// things: constructing makes no folder, and the seed is drawn before anything is protected.
TEST_F(IdentityTest, FailingRandomGivesSystemServiceAndWritesNothing) {
  bw::testing::FailingRandom random;
  EXPECT_EQ(create_identity_document(protection, random).error(), PlatformError::SystemService);
  EXPECT_FALSE(std::filesystem::exists(tmp.sub("keys")));
}

TEST_F(IdentityTest, SessionRoundTripsAndIsKept) {
  auto loaded = load_text(document());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(to_lower_hex(loaded->signing_key.public_key()), kPublicHex);

  auto with = encode_identity_with_session(protection, *loaded, valid_session());
  ASSERT_TRUE(with.ok());
  EXPECT_FALSE(loaded->retained_account_session.has_value());  // the input is not changed
  // Fixes the written form: the session follows the key, its members keep this order, and the
  // epoch is a bare number.
  EXPECT_EQ(
      clear_text(*with),
      R"({"schema":1,"private_key_b64":")" + kSeedB64 +
          R"(","retained_account_session":{"account_id":"owner@example.com","startup_nonce":")" +
          kNonce + R"(","session_id":")" + kSessionId + R"(","activation_epoch":42}})");
  auto reloaded = load_identity_document(protection, *with);
  ASSERT_TRUE(reloaded.ok());
  ASSERT_TRUE(reloaded->retained_account_session.has_value());
  const auto& s = *reloaded->retained_account_session;
  EXPECT_EQ(s.account_id, "owner@example.com");
  EXPECT_EQ(s.startup_nonce, kNonce);
  EXPECT_EQ(s.session_id, kSessionId);
  EXPECT_EQ(s.activation_epoch, 42U);
  EXPECT_EQ(to_lower_hex(reloaded->signing_key.seed()), kSeedHex);

  // Encoding what was just loaded must change nothing in the clear text, whether a session is
  // present, as here, or absent, as in the next check.
  auto kept = encode_identity_keeping_session(protection, *reloaded);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(clear_text(*kept), clear_text(*with));
  auto none = encode_identity_keeping_session(protection, *loaded);
  EXPECT_EQ(clear_text(*none), document());

  // A new session replaces the retained one.
  RetainedAccountSession other = valid_session();
  // The largest 64-bit value, 2^64 - 1. A reader that went through a double would round it to
  // 2^64, so this shows the epoch is kept as an integer in both directions.
  other.activation_epoch = 18446744073709551615U;
  auto replaced = encode_identity_with_session(protection, *reloaded, other);
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(
      load_identity_document(protection, *replaced)->retained_account_session->activation_epoch,
      18446744073709551615U);
}

TEST_F(IdentityTest, ReadingRules) {
  // A null session counts as no session, while an empty object, further down, is malformed.
  EXPECT_TRUE(load_text(document(kSeedB64, R"(,"retained_account_session":null)")).ok());
  EXPECT_FALSE(load_text(document(kSeedB64, R"(,"retained_account_session":null)"))
                   ->retained_account_session.has_value());
  // White space is allowed on both sides of the document, but any other trailing text is refused,
  // as the first case below shows.
  EXPECT_TRUE(load_text(" \n" + document() + "\r\n\t ").ok());
  // Members may come in either order, although the encoder always writes the schema first.
  EXPECT_TRUE(load_text(R"({"private_key_b64":")" + kSeedB64 + R"(","schema":1})").ok());

  // The kind matters as much as the failure: Malformed is for text, types, number ranges or member
  // sets that do not fit, InvalidDocument for a well-formed document whose values break a rule.
  struct Case {
    std::string text;
    PlatformError kind;
  };
  // The schema shows the split: 4294967296 is 2^32 and Malformed, while 2 is a readable number and
  // so InvalidDocument. The key must be strict base64. Its 43 characters carry 258 bits for 256
  // bits of seed, so the last two bits must be zero: the ending "f2A=" passes, and "f2B=" sets one
  // of them and is refused.
  const Case cases[] = {
      {document() + "x", PlatformError::Malformed},
      {R"({"schema":"1","private_key_b64":")" + kSeedB64 + "\"}", PlatformError::Malformed},
      {R"({"schema":1.0,"private_key_b64":")" + kSeedB64 + "\"}", PlatformError::Malformed},
      {R"({"schema":-1,"private_key_b64":")" + kSeedB64 + "\"}", PlatformError::Malformed},
      {R"({"schema":4294967296,"private_key_b64":")" + kSeedB64 + "\"}", PlatformError::Malformed},
      {R"({"schema":1})", PlatformError::Malformed},
      {document(kSeedB64, R"(,"extra":1)"), PlatformError::Malformed},
      {document(kSeedB64, R"(,"schema":1)"), PlatformError::Malformed},
      {document(kSeedB64, R"(,"retained_account_session":{})"), PlatformError::Malformed},
      {document(kSeedB64, R"(,"retained_account_session":[])"), PlatformError::Malformed},
      {document(kSeedB64,
                ",\"retained_account_session\":" + session_json("a", kNonce, kSessionId, "-1")),
       PlatformError::Malformed},
      {document(kSeedB64,
                ",\"retained_account_session\":" + session_json("a", kNonce, kSessionId, "\"7\"")),
       PlatformError::Malformed},
      {document(kSeedB64, ",\"retained_account_session\":" +
                              session_json("a", kNonce, kSessionId, "18446744073709551616")),
       PlatformError::Malformed},
      {R"({"schema":2,"private_key_b64":")" + kSeedB64 + "\"}", PlatformError::InvalidDocument},
      {document("nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A"), PlatformError::InvalidDocument},
      {document("nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2B="), PlatformError::InvalidDocument},
      {document("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="), PlatformError::InvalidDocument},
      {document("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), PlatformError::InvalidDocument},
      {document("nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A="), PlatformError::InvalidDocument},
      {document(kSeedB64,
                ",\"retained_account_session\":" + session_json("a", kNonce, kSessionId, "0")),
       PlatformError::InvalidDocument},
  };
  for (const auto& c : cases) {
    auto result = load_text(c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error(), c.kind) << c.text;
  }
}

// Failures to unprotect keep their own kinds and are not turned into Malformed or InvalidDocument,
// so a caller can tell an unreadable blob from a bad document.
TEST_F(IdentityTest, UnprotectFailuresPassThrough) {
  auto blob = protection.protect(bytes_of_text(document()), "test");
  ASSERT_TRUE(blob.ok());
  auto damaged = *blob;
  // Flips a single bit in the middle of the blob, which is enough for it to be refused.
  damaged[damaged.size() / 2] ^= 0x10;
  EXPECT_EQ(load_identity_document(protection, damaged).error(), PlatformError::SystemService);
  EXPECT_EQ(load_identity_document(protection, {}).error(), PlatformError::InvalidInput);
  TempDir other;
  UserProtection foreign(other.sub("keys"), system_random());
  EXPECT_EQ(load_identity_document(foreign, *blob).error(), PlatformError::SystemService);
}

// A key text that fails to decode may already have given up part of the seed:
// the decoder's buffer is wiped too. The two documents are the same length
// and fail with the same kind; only the second reaches the decoder.
TEST_F(IdentityTest, KeyTextThatFailsToDecodeIsWiped) {
  // Dropping the padding leaves 43 characters, which the decoder refuses only after it has taken
  // in the text.
  const std::string unpadded = kSeedB64.substr(0, kSeedB64.size() - 1);
  auto before_decoding =
      protection.protect(bytes_of_text(R"({"schema":2,"private_key_b64":")" + unpadded + "\"}"), "test");
  auto decoding = protection.protect(bytes_of_text(document(unpadded)), "test");
  ASSERT_TRUE(before_decoding.ok() && decoding.ok());

  // The counter is a running total, so each load is measured as a difference. Starting after both
  // blobs are made keeps the wiping done by protect out of the figures.
  std::size_t start = wiped_bytes_for_testing();
  EXPECT_EQ(load_identity_document(protection, *before_decoding).error(),
            PlatformError::InvalidDocument);
  const std::size_t without_decoder = wiped_bytes_for_testing() - start;
  start = wiped_bytes_for_testing();
  EXPECT_EQ(load_identity_document(protection, *decoding).error(), PlatformError::InvalidDocument);
  const std::size_t with_decoder = wiped_bytes_for_testing() - start;
  // Both texts have the same length, so the other wiping cancels out and the extra must cover at
  // least the 32 bytes of a seed.
  EXPECT_GE(with_decoder, without_decoder + 32);
}

TEST(RetainedAccountSessionRules, EachMemberRule) {
  struct Case {
    RetainedAccountSession session;
    bool valid;
  };
  const std::string id128(128, 'a');
  // An account id has 1 to 128 characters: 128 pass, 129 fail. A nonce is 32 characters of URL
  // base64 without padding, so 24 bytes. That is exactly 192 bits with none left over, which is
  // why the ending "RYZ" is accepted where the seed's "f2B=" was not. A session id is 32
  // lower-case hex digits, and the epoch may be anything but 0.
  const Case cases[] = {
      {valid_session(), true},
      {{id128, kNonce, kSessionId, 1}, true},
      {{"A-z.0:9@_", kNonce, kSessionId, 1}, true},
      {{id128 + "a", kNonce, kSessionId, 1}, false},
      {{"", kNonce, kSessionId, 1}, false},
      {{"a b", kNonce, kSessionId, 1}, false},
      {{"a+b", kNonce, kSessionId, 1}, false},
      {{"a", "-__7__v_-__7__v_-__7__v_-__7__v_", kSessionId, 1}, true},
      {{"a", "+__7__v_-__7__v_-__7__v_-__7__v_", kSessionId, 1}, false},
      {{"a", "-__7__v_-__7__v_-__7__v_-__7__v/", kSessionId, 1}, false},
      {{"a", kNonce + "=", kSessionId, 1}, false},
      {{"a", "AAECAwQFBgcICQoLDA0ODxAREhMUFRY", kSessionId, 1}, false},     // 23 bytes
      {{"a", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGA", kSessionId, 1}, false},  // 25 bytes
      {{"a", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYZ", kSessionId, 1}, true},
      {{"a", kNonce, "0123456789ABCDEF0123456789abcdef", 1}, false},
      {{"a", kNonce, kSessionId.substr(1), 1}, false},
      {{"a", kNonce, kSessionId + "0", 1}, false},
      {{"a", kNonce, kSessionId, 0}, false},
      {{"a", kNonce, kSessionId, 18446744073709551615U}, true},
  };
  for (const auto& c : cases) {
    auto status = validate_retained_account_session(c.session);
    EXPECT_EQ(status.ok(), c.valid) << c.session.account_id << " " << c.session.startup_nonce << " "
                                    << c.session.session_id << " " << c.session.activation_epoch;
    if (!c.valid) {
      EXPECT_EQ(status.error(), PlatformError::InvalidDocument);
    }
  }
  // Building applies the same rules as validating: a session id of "x" gives the same error, not a
  // session.
  auto built = build_retained_account_session("a", std::string(kNonce), std::string(kSessionId), 3);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->activation_epoch, 3U);
  EXPECT_EQ(build_retained_account_session("a", std::string(kNonce), "x", 3).error(),
            PlatformError::InvalidDocument);
}

TEST_F(IdentityTest, InvalidSessionIsNeverWritten) {
  bw::testing::FailingRandom random;
  // This protection draws from the failing source, so an attempt to protect the document with it
  // would show up in the source's call count.
  UserProtection counting(tmp.sub("other-keys"), random);
  RetainedAccountSession bad = valid_session();
  bad.activation_epoch = 0;
  EXPECT_EQ(encode_identity_document(counting, rfc_key(), &bad).error(),
            PlatformError::InvalidDocument);
  // No draw at all means the session was checked before protection began, not after a blob had
  // been made.
  EXPECT_EQ(random.calls(), 0U);
}

}  // namespace
}  // namespace bw
