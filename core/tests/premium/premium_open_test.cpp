/*
 * Tests the opening of a premium scope from request to receipt: a scope is signed into an envelope
 * with a pending record, checked again before sending, and answered by a service receipt that is
 * verified against that request. The helpers signed_request and receipt_for build a matching pair;
 * the tests then change one part and sign again where a content check is meant to fail. A scripted
 * random source fixes the request id, so whole texts can be pinned, and its call count shows which
 * refusals come before the draw. Lookup in paired key and value lists is tested apart from this at
 * the end.
 */
#include "core/premium/premium_open.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/json/canonical_json.h"
#include "core/premium/keyed_entry.h"
#include "core/protocol/signature_text.h"
#include "core/protocol/value_signature.h"
#include "core/util/base64.h"
#include "testing/fake_random.h"
#include "testing/test_keys.h"
#include "testing/clock_allowance.h"

namespace bw {
namespace {

constexpr std::uint64_t kSignedAt = 1'700'000'000;
// Two different proofs, so that an exchange between rigs would show in the pinned texts.
const std::string kProofA(32, 'a');
const std::string kProofB(32, 'b');

PremiumScopeRequest scope_request() {
  PremiumScopeRequest request;
  request.provider = "miningrigrentals";
  request.account_id = "acct-1";
  request.client_id = "client-1";
  request.session_id = testing::kTestSessionId;
  request.startup_nonce = "nonce-abc";
  request.activation_epoch = testing::kTestActivationEpoch;
  // Keys are ordered as text, so "10" comes before "9" in the pinned JSON.
  request.scope = {{"10", {kProofA, 2}}, {"9", {kProofB, 1}}};
  return request;
}

const InstallationSigner& signer() { return testing::installation_signer(); }

// Each call starts a fresh scripted source, so requests signed at different times still share one
// request id and differ in their time and what is derived from it.
PremiumRequest signed_request(std::uint64_t signed_at = kSignedAt) {
  testing::ScriptedRandom random;
  auto signed_open = sign_open_premium_request(signer(), random, signed_at, scope_request());
  EXPECT_TRUE(signed_open.ok());
  return std::move(signed_open).value();
}

// If the bytes cannot be read, the failure is recorded and an empty text returned, so the caller
// never dereferences an empty optional.
std::string posted_text(const PremiumRequest& request) {
  auto bytes = premium_request_bytes(request.pending);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST(PremiumOpen, SignsTheEnvelopeAndItsRecord) {
  testing::ScriptedRandom random;
  auto signed_open = sign_open_premium_request(signer(), random, kSignedAt, scope_request());
  ASSERT_TRUE(signed_open.ok());
  // The id is 24 random bytes, written as the 32 base64 characters that start with AAEC in the
  // text below.
  EXPECT_EQ(random.bytes_drawn(), 24u);
  const PremiumRequest& request = *signed_open;

  const std::string text = posted_text(request);
  // The envelope has its own fixed member order, beginning with schema_version, while the members
  // of each scope entry are alphabetical. The posted text is compared byte for byte, so a change
  // of order would fail here.
  const std::string prefix =
      R"({"schema_version":2,"session_id":"0123456789abcdef0123456789abcdef",)"
      R"("activation_epoch":7,"operation":"premium_open",)"
      R"("request_id":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYX","issued_at":1700000000,)"
      R"("payload":{"provider":"miningrigrentals","scope":{"10":{"generation":2,"proof_id":")" +
      kProofA + R"("},"9":{"generation":1,"proof_id":")" + kProofB + R"("}}},"signature":")";
  ASSERT_EQ(text.substr(0, prefix.size()), prefix);
  // A 64-byte signature takes 86 base64 characters without padding; the other 2 are the closing
  // quote and brace.
  EXPECT_EQ(text.size(), prefix.size() + 86 + 2);
  EXPECT_TRUE(verify_value_signature(request.request, testing::installation_key().public_key()));

  // SHA-256 of the hand-written canonical request without its signature.
  EXPECT_EQ(request.pending.request_intent,
            "bc069d5032342cedf7a4a52bd8ecb6e92b5b6cf37678e6d1a88b0ff39abd2010");
  // The pending record carries a signature of its own, separate from the one in the request, made
  // with the same installation key.
  EXPECT_TRUE(verify_value_signature(pending_open_premium_to_value(request.pending),
                                     testing::installation_key().public_key()));
  // The binding keeps the account, client and nonce, which the posted request does not contain.
  // The receipt has to repeat them, so they must survive in the record.
  EXPECT_EQ(compact_json(request.pending.binding).value(),
            R"({"account_id":"acct-1","activation_epoch":7,"client_id":"client-1",)"
            R"("provider":"miningrigrentals","scope":{"10":{"generation":2,"proof_id":")" +
                kProofA + R"("},"9":{"generation":1,"proof_id":")" + kProofB +
                R"("}},"session_id":"0123456789abcdef0123456789abcdef",)"
                R"("startup_nonce":"nonce-abc"})");
  EXPECT_TRUE(check_premium_request(request, signer(), kSignedAt));
}

TEST(PremiumOpen, RefusesARequestThatIsNotCurrentBeforeDrawing) {
  const std::string long_text(129, 'x');
  // Each case spoils one part of a valid request. Rig ids must be plain decimal numbers from 1 up
  // to the largest unsigned 64-bit value; 18446744073709551616 is 2^64, the first one too large.
  const std::vector<std::pair<const char*, std::function<void(PremiumScopeRequest&)>>> cases = {
      {"provider", [](auto& r) { r.provider = "nicehash"; }},
      {"session of another signer", [](auto& r) { r.session_id = std::string(32, 'f'); }},
      {"epoch of another activation", [](auto& r) { r.activation_epoch = 8; }},
      {"account empty", [](auto& r) { r.account_id.clear(); }},
      {"client too long", [&](auto& r) { r.client_id = long_text; }},
      {"nonce not ASCII", [](auto& r) { r.startup_nonce = "n\xC3\xA9"; }},
      {"empty scope", [](auto& r) { r.scope.clear(); }},
      {"rig id 0", [](auto& r) { r.scope["0"] = {"p", 1}; }},
      {"rig id leading zero", [](auto& r) { r.scope["012"] = {"p", 1}; }},
      {"rig id sign", [](auto& r) { r.scope["+12"] = {"p", 1}; }},
      {"rig id overflow", [](auto& r) { r.scope["18446744073709551616"] = {"p", 1}; }},
      {"generation 0", [](auto& r) { r.scope["10"].generation = 0; }},
      {"proof empty", [](auto& r) { r.scope["10"].proof_id.clear(); }},
      {"proof too long", [&](auto& r) { r.scope["10"].proof_id = long_text; }},
      {"1001 entries",
       [](auto& r) {
         for (int i = 1; i <= 1001; ++i) r.scope[std::to_string(1000 + i)] = {"p", 1};
       }},
  };
  for (const auto& [name, mutate] : cases) {
    PremiumScopeRequest request = scope_request();
    mutate(request);
    testing::ScriptedRandom random;
    auto result = sign_open_premium_request(signer(), random, kSignedAt, request);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), PricingFailure::Mismatch) << name;
    // The refusal must come before the draw, so that a bad request uses up no randomness.
    EXPECT_EQ(random.calls(), 0u) << name;
  }
  // Zero is no valid signing time, and 2^63 is the first value that does not fit a signed 64-bit
  // integer.
  for (std::uint64_t at : {std::uint64_t{0}, std::uint64_t{1} << 63}) {
    testing::ScriptedRandom random;
    auto result = sign_open_premium_request(signer(), random, at, scope_request());
    ASSERT_FALSE(result.ok()) << at;
    EXPECT_EQ(result.error(), PricingFailure::Mismatch);
    EXPECT_EQ(random.calls(), 0u);
  }
  // The largest accepted rig id and 1,000 entries pass.
  PremiumScopeRequest widest = scope_request();
  widest.scope["18446744073709551615"] = {"p", 1};
  // The loop counts by size, not by i: the scope already holds three entries, so it adds 997 to
  // reach exactly 1,000.
  for (int i = 1; widest.scope.size() < 1000; ++i) {
    widest.scope[std::to_string(1000 + i)] = {"p", 1};
  }
  testing::ScriptedRandom random;
  EXPECT_TRUE(sign_open_premium_request(signer(), random, kSignedAt, widest).ok());

  testing::FailingRandom failing;
  // Only a valid request gets as far as the random source, so its failure shows up as Malformed
  // and not as Mismatch.
  auto failed = sign_open_premium_request(signer(), failing, kSignedAt, scope_request());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), PricingFailure::Malformed);
}

// A scope whose request text is exactly `size` bytes: entries of equal size
// (six-digit rig ids), the last proof id lengthened to land on the size.
PremiumScopeRequest scope_of_size(std::size_t size) {
  PremiumScopeRequest request = scope_request();
  // Measures by really signing the current scope, so it includes every byte of the frame. A
  // refused scope counts as 0.
  auto text_size = [&] {
    testing::ScriptedRandom random;
    auto signed_open = sign_open_premium_request(signer(), random, kSignedAt, request);
    return signed_open.ok() ? posted_text(*signed_open).size() : std::size_t{0};
  };
  auto fill = [&](std::size_t count) {
    request.scope.clear();
    for (std::size_t i = 0; i < count; ++i) {
      // Ids from 100000 have six digits and the proofs have equal length, so each entry adds the
      // same number of bytes.
      request.scope[std::to_string(100000 + i)] = {std::string(32, 'p'), 1};
    }
  };
  fill(1);
  const std::size_t one = text_size();
  fill(2);
  // The difference between one and two entries includes the separating comma, which the size of a
  // single entry would leave out. It comes to 72 bytes.
  const std::size_t per_entry = text_size() - one;
  // The division gives the whole entries that still fit, and the remainder goes into the last
  // proof. With one = 400 and size = 1000, 600 / 72 is 8 with 24 left: 9 entries, the last proof
  // 56 characters long, and 400 + 576 + 24 = 1000.
  fill(1 + (size - one) / per_entry);
  auto& last = std::prev(request.scope.end())->second;
  // The remainder is at most 71, so the proof id stays at or below 103 characters, under the 129
  // refused in the earlier test. Otherwise the scope would be refused for its proof and not for
  // its size.
  last.proof_id.resize(32 + (size - one) % per_entry, 'q');
  return request;
}

TEST(PremiumOpen, RequestTextIsBoundedBeforeDrawing) {
  PremiumScopeRequest request = scope_of_size(kMaxPremiumRequestBytes);
  {
    testing::ScriptedRandom random;
    auto at_limit = sign_open_premium_request(signer(), random, kSignedAt, request);
    ASSERT_TRUE(at_limit.ok());
    EXPECT_EQ(posted_text(*at_limit).size(), kMaxPremiumRequestBytes);
    // A request of exactly the largest size must also pass the check before sending, or it could
    // be signed and never sent.
    EXPECT_TRUE(check_premium_request(*at_limit, signer(), kSignedAt));
  }
  // One more character of a proof id: one byte over.
  std::prev(request.scope.end())->second.proof_id.push_back('q');
  testing::ScriptedRandom random;
  auto over = sign_open_premium_request(signer(), random, kSignedAt, request);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), PricingFailure::TooLarge);
  // The request id and the signature have fixed lengths, so the size can be judged before either
  // exists.
  EXPECT_EQ(random.calls(), 0u);
}

TEST(PremiumOpen, CheckBeforeSendingHoldsSessionClockAndBytes) {
  const PremiumRequest request = signed_request();
  struct Case {
    std::uint64_t now;
    bool ok;
  };
  // A request may be sent up to 60 seconds after signing, and up to 5 seconds before it to allow
  // for a clock that was set back.
  for (const Case& c : {Case{kSignedAt + 60, true}, Case{kSignedAt + 61, false},
                        Case{kSignedAt - 5, true}, Case{kSignedAt - 6, false}}) {
    EXPECT_EQ(check_premium_request(request, signer(), c.now), c.ok) << c.now - kSignedAt;
  }
  // Near the epoch the lower bound saturates instead of wrapping.
  EXPECT_TRUE(check_premium_request(signed_request(1), signer(), 20));

  // The three signers below each differ from the right one in a single respect: session, epoch,
  // then key. Each must be refused, so a request cannot be sent after the signer has changed.
  auto other_session = bind_installation_signer(
      testing::installation_key(), std::string(32, 'f'), testing::kTestActivationEpoch);
  ASSERT_TRUE(other_session.ok());
  EXPECT_FALSE(check_premium_request(request, *other_session, kSignedAt));
  auto other_epoch = bind_installation_signer(testing::installation_key(), testing::kTestSessionId,
                                              testing::kTestActivationEpoch + 1);
  ASSERT_TRUE(other_epoch.ok());
  EXPECT_FALSE(check_premium_request(request, *other_epoch, kSignedAt));
  auto other_key = bind_installation_signer(testing::service_key(), testing::kTestSessionId,
                                            testing::kTestActivationEpoch);
  ASSERT_TRUE(other_key.ok());
  EXPECT_FALSE(check_premium_request(request, *other_key, kSignedAt));

  PremiumRequest changed = request;
  // The generation was signed as 2, so the request no longer fits its signature or its record.
  changed.request["payload"]["scope"]["10"]["generation"] = 3;
  EXPECT_FALSE(check_premium_request(changed, signer(), kSignedAt));

  // Bytes that are not the checked request, even under a valid record signature.
  PremiumRequest swapped = request;
  // A properly signed request in its own right, one second later, so its bytes are well formed and
  // only belong to another request.
  const PremiumRequest other = signed_request(kSignedAt + 1);
  swapped.pending.request_bytes = other.pending.request_bytes;
  const Json unsigned_record = pending_open_premium_to_value(swapped.pending);
  // Signing the record again after the swap removes the signature as a reason for refusal. What is
  // left is the comparison of the stored bytes with the request.
  swapped.pending.signature = encode_signature_text(
      signer().sign(canonical_signing_bytes(unsigned_record).value()));
  EXPECT_FALSE(check_premium_request(swapped, signer(), kSignedAt));

  PremiumRequest bad_base64 = request;
  // The record is not signed again here, so the added character also departs from what its
  // signature covers.
  bad_base64.pending.request_bytes += "=";
  EXPECT_FALSE(check_premium_request(bad_base64, signer(), kSignedAt));
}

// ---- Receipts ----

constexpr std::uint64_t kIssued = kSignedAt + 1;
// The receipt is valid for 600 seconds, and the last good second is kExpires - 1.
constexpr std::uint64_t kExpires = kIssued + 600;

// The old signature is removed first, because the signed bytes cover the receipt without it. Every
// changed receipt must pass through here for its contents to be judged.
Json resign(Json receipt) {
  receipt.erase("signature");
  receipt["signature"] = testing::service_signature_text(canonical_json_bytes(receipt).value());
  return receipt;
}

// Builds the receipt that answers the given request: what was sent is copied back, while the
// account, client and nonce repeat the values of scope_request and must be kept equal to them.
Json receipt_for(const PremiumRequest& request) {
  const Json& sent = request.request;
  Json receipt = Json::object();
  receipt["schema_version"] = 2;
  receipt["protocol"] = "velmorant.brackenway.premium-open/v1";
  receipt["typ"] = "brackenway_premium_receipt";
  receipt["issuer"] = "https://velmorant.com/brackenway";
  receipt["audience"] = "velmorant-brackenway-desktop";
  receipt["product_id"] = "cobalt_windmills";
  receipt["account_id"] = "acct-1";
  receipt["client_id"] = "client-1";
  receipt["session_id"] = sent["session_id"];
  receipt["activation_epoch"] = sent["activation_epoch"];
  receipt["startup_nonce"] = "nonce-abc";
  receipt["request_id"] = sent["request_id"];
  // The intent is a hash that the posted request does not contain, so it comes from the pending
  // record.
  receipt["request_intent"] = request.pending.request_intent;
  receipt["issued_at"] = kIssued;
  receipt["expires_at"] = kExpires;
  receipt["signing_key_id"] = testing::kServiceKeyId;
  receipt["purpose"] = "premium_pricing_scope";
  receipt["provider"] = "miningrigrentals";
  receipt["scope"] = sent["payload"]["scope"];
  receipt["premium_id"] = "premium-0123456789";
  return resign(receipt);
}

TrustedKeySet keys() { return service_trusted_key_set(testing::service_key().public_key()); }

TEST(PremiumReceiptCheck, AcceptsTheSignedAnswerWithinItsWindow) {
  const PremiumRequest request = signed_request();
  const std::string text = receipt_for(request).dump();
  // Both ends of the window are tried: the second of issue and the last second before expiry.
  for (std::uint64_t now : {kIssued, kExpires - 1}) {
    auto receipt = verify_premium_receipt(request, text, keys(), now);
    ASSERT_TRUE(receipt.ok()) << now;
    EXPECT_EQ(premium_receipt_id(*receipt), "premium-0123456789");
    EXPECT_TRUE(is_premium_receipt_current(*receipt, now));
  }
  // Six seconds early is one more than the allowance, and at kExpires the receipt is over, since
  // the end is exclusive.
  for (std::uint64_t now : {kIssued - 6, kExpires}) {
    auto receipt = verify_premium_receipt(request, text, keys(), now);
    ASSERT_FALSE(receipt.ok()) << now;
    EXPECT_EQ(receipt.error(), PricingFailure::TimeWindow);
  }
  testing::expect_five_seconds_of_clock_allowance([&](std::uint64_t ahead) {
    return verify_premium_receipt(request, text, keys(), kIssued - ahead).ok();
  });
}

TEST(PremiumReceiptCheck, RefusesEveryResignedOneMemberChange) {
  const PremiumRequest request = signed_request();
  const Json good = receipt_for(request);
  const PricingFailure kMismatch = PricingFailure::Mismatch;
  struct Case {
    const char* member;
    Json value;
    PricingFailure kind;
  };
  // A wrong type, such as "2" for 2, counts as Mismatch and not as Malformed. An unknown key id is
  // a Signature failure, because no trusted key answers to it. The two TimeWindow rows are an
  // issue time 6 seconds ahead of the clock and a window of zero length.
  const std::vector<Case> cases = {
      {"schema_version", 3, kMismatch},
      {"schema_version", "2", kMismatch},
      {"protocol", "velmorant.brackenway.premium-open/v2", kMismatch},
      {"typ", "brackenway_pricing_challenge", kMismatch},
      {"issuer", "https://velmorant.com/other", kMismatch},
      {"audience", "velmorant-brackenway-web", kMismatch},
      {"product_id", "other_product", kMismatch},
      {"account_id", "acct-2", kMismatch},
      {"client_id", "client-2", kMismatch},
      {"session_id", std::string(32, 'f'), kMismatch},
      {"activation_epoch", 8, kMismatch},
      {"startup_nonce", "nonce-abd", kMismatch},
      {"request_id", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYY", kMismatch},
      {"request_intent", std::string(64, '0'), kMismatch},
      {"issued_at", "1700000001", kMismatch},
      {"issued_at", kIssued + 6, PricingFailure::TimeWindow},
      {"expires_at", kIssued, PricingFailure::TimeWindow},
      {"expires_at", -1, kMismatch},
      {"signing_key_id", "brackenway-ed25519-v2", PricingFailure::Signature},
      {"signing_key_id", 1, kMismatch},
      {"purpose", "pricing_challenge_only", kMismatch},
      {"provider", "nicehash", kMismatch},
      {"scope", Json::object(), kMismatch},
      {"premium_id", "", kMismatch},
      {"premium_id", 5, kMismatch},
      {"premium_id", std::string(129, 'p'), kMismatch},
  };
  for (const Case& c : cases) {
    Json changed = good;
    changed[c.member] = c.value;
    // Signed again after the change, so the signature holds and the named member is the only thing
    // wrong, apart from the unknown key.
    auto result = verify_premium_receipt(request, resign(changed).dump(), keys(), kIssued);
    ASSERT_FALSE(result.ok()) << c.member << " " << c.value.dump();
    EXPECT_EQ(result.error(), c.kind) << c.member << " " << c.value.dump();
  }
  // One rig's generation or proof differs, or a rig is missing.
  for (const char* path : {"/scope/10/generation", "/scope/9/proof_id"}) {
    Json changed = good;
    // The replacement keeps the type of the old value: a proof becomes another 32-character text
    // and the generation goes from 2 to 3. The entry thus stays well formed and differs only in
    // value.
    changed[Json::json_pointer(path)] = changed[Json::json_pointer(path)].is_string()
                                            ? Json(std::string(32, 'c'))
                                            : Json(3);
    auto result = verify_premium_receipt(request, resign(changed).dump(), keys(), kIssued);
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error(), kMismatch) << path;
  }
  {
    Json changed = good;
    // A receipt for less than the requested scope is refused as a whole rather than accepted for
    // the rigs it does name.
    changed["scope"].erase("9");
    auto result = verify_premium_receipt(request, resign(changed).dump(), keys(), kIssued);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kMismatch);
  }
  // A 22nd member, or one of the 21 missing.
  {
    Json extra = good;
    extra["note"] = "x";
    auto result = verify_premium_receipt(request, resign(extra).dump(), keys(), kIssued);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kMismatch);
    Json missing = good;
    missing.erase("purpose");
    result = verify_premium_receipt(request, resign(missing).dump(), keys(), kIssued);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kMismatch);
  }
}

TEST(PremiumReceiptCheck, RefusesForgedAndMalformedReplies) {
  const PremiumRequest request = signed_request();
  const Json good = receipt_for(request);
  // An accepted reply gives an empty optional, which equals no failure, so an unexpected pass
  // fails the comparisons below.
  auto kind_of = [&](const std::string& text) {
    auto result = verify_premium_receipt(request, text, keys(), kIssued);
    return result.ok() ? std::optional<PricingFailure>() : std::optional(result.error());
  };

  Json unsigned_change = good;
  unsigned_change["premium_id"] = "premium-9999999999";
  EXPECT_EQ(kind_of(unsigned_change.dump()), PricingFailure::Signature);

  Json installation_signed = good;
  installation_signed.erase("signature");
  // The signature is mathematically correct but made with the installation's own key. Only a
  // trusted service key may sign a receipt.
  installation_signed["signature"] = encode_signature_text(
      testing::installation_key().sign(canonical_json_bytes(installation_signed).value()));
  EXPECT_EQ(kind_of(installation_signed.dump()), PricingFailure::Signature);

  // With no trusted keys nothing can be verified, so even the good receipt is refused instead of
  // being let through.
  auto no_keys = verify_premium_receipt(request, good.dump(), TrustedKeySet(), kIssued);
  ASSERT_FALSE(no_keys.ok());
  EXPECT_EQ(no_keys.error(), PricingFailure::Signature);

  // This is complete JSON but not an object, while the next text breaks off in the middle.
  EXPECT_EQ(kind_of("[]"), PricingFailure::Malformed);
  EXPECT_EQ(kind_of("{"), PricingFailure::Malformed);
  std::string repeated = good.dump();
  // The repeated member has the same value as the original, so the repetition itself is refused,
  // not a conflict between the two.
  repeated.insert(1, R"("premium_id":"premium-0123456789",)");
  EXPECT_EQ(kind_of(repeated), PricingFailure::Malformed);

  // A receipt for an earlier request of the same session does not answer this one.
  const PremiumRequest later = signed_request(kSignedAt + 1);
  // Both requests carry the same request id, since each was drawn from a fresh scripted source.
  // The signing time differs and with it the request intent, which is what separates them here.
  // The receipt's time window is still open.
  auto replayed = verify_premium_receipt(later, good.dump(), keys(), kIssued);
  ASSERT_FALSE(replayed.ok());
  EXPECT_EQ(replayed.error(), PricingFailure::Mismatch);
}

TEST(PremiumReceiptCheck, ReplyIsBoundedBeforeReading) {
  const PremiumRequest request = signed_request();
  std::string text = receipt_for(request).dump();
  // The receipt must be shorter than the limit, or resize would cut it off instead of padding it
  // with spaces.
  ASSERT_LT(text.size(), kMaxPremiumReplyBytes);
  text.resize(kMaxPremiumReplyBytes, ' ');
  EXPECT_TRUE(verify_premium_receipt(request, text, keys(), kIssued).ok());
  // One more space changes nothing in the JSON, so the length alone is refused.
  text.push_back(' ');
  auto over = verify_premium_receipt(request, text, keys(), kIssued);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), PricingFailure::TooLarge);
}

TEST(KeyedEntry, FindsTheFirstKeyWithinTheShorterList) {
  // "10" occurs twice, and there are four keys for three values. The first "10" must win, and the
  // search must stop at the third pair.
  const std::vector<std::string> keys = {"10", "9", "10", "11"};
  const std::vector<std::string> values = {"p10", "p9", "later"};
  // Stops the test on null, because the next line dereferences the result.
  ASSERT_NE(lookup_keyed_entry(keys, values, "10"), nullptr);
  EXPECT_EQ(*lookup_keyed_entry(keys, values, "10"), "p10");
  EXPECT_EQ(*lookup_keyed_entry(keys, values, "9"), "p9");
  EXPECT_EQ(lookup_keyed_entry(keys, values, "11"), nullptr);  // no value for it
  EXPECT_EQ(lookup_keyed_entry(keys, values, "1"), nullptr);
  // Keys are compared as whole text: "09" is not "9", just as "1" above does not match the start
  // of "10".
  EXPECT_EQ(lookup_keyed_entry(keys, values, "09"), nullptr);
}

}  // namespace
}  // namespace bw
