#include "profile/price_journal/entries/price_envelope.h"

#include <gtest/gtest.h>

#include "core/json/strict_json.h"
#include "profile/signed_records/record_signing.h"
#include "core/util/sha.h"
#include "profile/signed_records/signed_record_kind.h"
#include "profile/tests/price_journal/entries/payload_fixture.h"
#include "profile/tests/signed_records/test_verifier.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

using journal_test::all_payloads;

const std::string kEnvelopeExecution = "execution-0123456789";

Envelope signed_envelope(Payload payload, std::string previous = {},
                         std::uint64_t recorded_at = 1'800'000'000) {
  auto e = sign_price_envelope(kEnvelopeExecution, previous, recorded_at, std::move(payload),
                               testing::installation_key(), testing::installation_verifier());
  EXPECT_TRUE(e.ok());
  return e.ok() ? std::move(e).value() : Envelope{};
}

std::string stored(const Envelope& e) { return write_price_envelope(e).value(); }

ProfileErrorKind read_kind(std::string_view text) {
  auto e = read_price_envelope(text, testing::installation_verifier());
  return e.ok() ? ProfileErrorKind::Missing : e.error().kind;  // Missing: read
}

TEST(PriceEnvelope, EveryPayloadSignsReadsAndWritesBackTheSameBytes) {
  for (Payload& payload : all_payloads()) {
    const Envelope e = signed_envelope(payload);
    const std::string text = stored(e);
    EXPECT_EQ(text.rfind(R"({"domain":"velmorant.brackenway.provider-price-state/v1","execution_id":")", 0), 0U);
    auto back = read_price_envelope(text, testing::installation_verifier());
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(*back, e);
    EXPECT_EQ(stored(*back), text);
    EXPECT_EQ(price_envelope_digest(*back).value(), sha256_hex(text));
    EXPECT_EQ(e.signature.size(), 86U);
  }
}

TEST(PriceEnvelope, SigningBytesAreTheCanonicalBytesOfTheWholeTree) {
  // The signing bytes keep byte strings as bytes; they must stay exactly
  // those of the full value tree, or every stored signature would fail.
  for (Payload& payload : all_payloads()) {
    const Envelope e = signed_envelope(payload, std::string(64, 'a'));
    EXPECT_EQ(price_envelope_kind().signing_bytes(e).value(),
              record_signing_bytes(envelope_to_value(e)).value());
  }
}

TEST(PriceEnvelope, StoredFormEdges) {
  const Envelope e = signed_envelope(ReadbackPayload{"mrr:rig/42@readback"});
  const std::string text = stored(e);
  auto with = [&](const std::string& member, const std::string& value) {
    Json tree = *parse_strict_json(text);
    tree[member] = Json::parse(value);
    return tree.dump();
  };
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  const std::string sig = e.signature;
  struct Case {
    std::string text;
    ProfileErrorKind kind;  // Missing: reads and verifies
  };
  const auto C = ProfileErrorKind::Corrupt;
  const auto B = ProfileErrorKind::Binding;
  const auto R = ProfileErrorKind::Missing;
  const Case cases[] = {
      {text, R},
      {" \t\r\n" + text + "\n ", R},
      {"", C},
      {text + " {}", C},
      {text + "x", C},
      {"[" + text + "]", C},
      {with("extra", "1"), C},
      {replaced(R"("signature")", R"("Signature")"), C},
      {replaced(R"("payload":)", R"("payload":{"kind":"readback","reconciliation_id":"x"},"payload":)"), C},
      {replaced(R"("recorded_at":1800000000)", R"("recorded_at":1.0)"), C},
      {replaced(R"("recorded_at":1800000000)", R"("recorded_at":1e3)"), C},
      {replaced(R"("recorded_at":1800000000)", R"("recorded_at":-1)"), C},
      {replaced(R"("recorded_at":1800000000)", R"("recorded_at":"1800000000")"), C},
      {replaced(R"("recorded_at":1800000000)", R"("recorded_at":0)"), B},
      {replaced(R"("recorded_at":1800000000,)", ""), C},
      {with("domain", R"("velmorant.brackenway.provider-price-state/v2")"), B},
      {with("domain", R"("Velmorant.brackenway.provider-price-state/v1")"), B},
      {with("execution_id", R"("")"), B},
      {with("previous_digest", "\"" + std::string(63, 'a') + "\""), B},
      {with("previous_digest", "\"" + std::string(64, 'A') + "\""), B},
      {with("previous_digest", "\"" + std::string(64, 'a') + "\""), B},  // signature no longer fits
      {with("payload", R"({"kind":"Readback","reconciliation_id":"x"})"), C},
      {with("payload", R"({"reconciliation_id":"x"})"), C},
      {with("payload", R"({"kind":"readback","kind2":"readback","reconciliation_id":"x"})"), C},
      {with("payload", R"({"kind":5,"reconciliation_id":"x"})"), C},
      {with("payload", R"({"reconciliation_id":"mrr:rig/42@readback","kind":"readback"})"), R},
      {with("signature", "\"" + sig + "==\""), C},
      {with("signature", "\"" + sig.substr(0, 85) + "\""), C},
      {with("signature", "\"" + sig + "A\""), C},   // 65 bytes
      {with("signature", "\"" + sig + "AA\""), C},
      {with("signature", "\"" + sig.substr(0, 84) + "\""), C},  // 63 bytes
      {with("signature", "\"+" + sig.substr(1) + "\""), C},
      {with("signature", "\"/" + sig.substr(1) + "\""), C},
      {with("signature", "\"" + sig.substr(0, 85) + "B\""), C},  // non-zero unused bits
      {with("signature", "7"), C},
  };
  for (const auto& c : cases) EXPECT_EQ(read_kind(c.text), c.kind) << c.text;

  // White space between members changes neither the record nor its digest.
  const std::string spaced = parse_strict_json(text)->dump(2);
  auto back = read_price_envelope(spaced, testing::installation_verifier());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(price_envelope_digest(*back).value(), sha256_hex(text));
}

TEST(PriceEnvelope, AnotherInstallationsSignatureIsBinding) {
  const Envelope e = signed_envelope(ReadbackPayload{"r"});
  auto other = read_price_envelope(stored(e), testing::other_installation_verifier());
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().kind, ProfileErrorKind::Binding);
  // Signed with a key that is not the profile's: refused right after signing.
  auto foreign = sign_price_envelope(kEnvelopeExecution, "", 1, ReadbackPayload{"r"}, testing::service_key(),
                                     testing::installation_verifier());
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().kind, ProfileErrorKind::Binding);
}

TEST(PriceEnvelope, OneChangedByteIsRefused) {
  const Payload payloads[] = {
      ListingV2ProviderClaimPayload{std::string(64, 'a'), 7, std::string(64, 'b'),
                                    std::string(64, 'c')},
      ListingV2WriteOutcomePayload{ListingRejected{}},
      ListingV2WriteOutcomePayload{ListingNotSent{ListingNotSentReason::Expired}},
      WriteOutcomePayload{RejectedWrite{409}},
      TerminalPayload{TerminalOutcome::Settled, {0, 255}},
  };
  for (const Payload& payload : payloads) {
    const std::string text = stored(signed_envelope(payload));
    for (std::size_t i = 0; i < text.size(); ++i) {
      for (char change : {static_cast<char>(text[i] ^ 0x01), ' '}) {
        if (change == text[i]) continue;
        std::string tampered = text;
        tampered[i] = change;
        EXPECT_FALSE(read_price_envelope(tampered, testing::installation_verifier()).ok())
            << "byte " << i << " of " << text;
      }
    }
  }
}

TEST(PriceEnvelope, UnknownOutcomeMembersAreSkippedAndDroppedOnRewrite) {
  // The outcome readers pass over members that are not the variant's, so
  // they are neither signed nor kept: the record, its signature and its
  // digest are those of the text without them.
  const Envelope e = signed_envelope(ListingV2WriteOutcomePayload{ListingRateLimited{30}});
  const std::string text = stored(e);
  std::string padded = text;
  const std::string outcome = R"("outcome":{"kind":"rate_limited")";
  padded.insert(padded.find(outcome) + outcome.size(), R"(,"note":{"any":[1,"x"]})");
  ASSERT_NE(padded, text);
  auto back = read_price_envelope(padded, testing::installation_verifier());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, e);
  EXPECT_EQ(stored(*back), text);
  EXPECT_EQ(price_envelope_digest(*back).value(), sha256_hex(text));
  EXPECT_NE(sha256_hex(padded), sha256_hex(text));
}

TEST(PriceEnvelope, LengthLimitOfTheStoredText) {
  // A readback id sized to make the stored text exactly the limit, then one more.
  const std::size_t base = stored(signed_envelope(ReadbackPayload{""})).size();
  const std::string fits(kMaxPriceEnvelopeBytes - base, 'x');
  const Envelope at_limit = signed_envelope(ReadbackPayload{fits});
  const std::string text = stored(at_limit);
  ASSERT_EQ(text.size(), kMaxPriceEnvelopeBytes);
  EXPECT_EQ(read_kind(text), ProfileErrorKind::Missing);
  EXPECT_EQ(read_kind(text + " "), ProfileErrorKind::Corrupt);  // 131,073 bytes before parsing

  Envelope over = at_limit;
  std::get<ReadbackPayload>(over.payload).reconciliation_id += "x";
  auto written = write_price_envelope(over);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind, ProfileErrorKind::Overflow);
  EXPECT_EQ(price_envelope_digest(over).error().kind, ProfileErrorKind::Overflow);
  auto signed_over = sign_price_envelope(kEnvelopeExecution, "", over.recorded_at, over.payload,
                                         testing::installation_key(), testing::installation_verifier());
  ASSERT_FALSE(signed_over.ok());
  EXPECT_EQ(signed_over.error().kind, ProfileErrorKind::Overflow);

  // Beyond ASCII: stored as UTF-8, signed as \u escapes, verified when read back.
  const Envelope utf8 = signed_envelope(ReadbackPayload{"r\xc3\xa9\xe2\x82\xac"});
  EXPECT_NE(stored(utf8).find("r\xc3\xa9\xe2\x82\xac"), std::string::npos);
  EXPECT_NE(price_envelope_kind().signing_bytes(utf8).value().find("\\u00e9\\u20ac"), std::string::npos);
  EXPECT_EQ(read_kind(stored(utf8)), ProfileErrorKind::Missing);
  // Escaped only where JSON requires it; U+007F stays as it is.
  const Envelope controls = signed_envelope(ReadbackPayload{std::string("q\"b\\\b\t\n\f\r\x01\x1f\x7f", 12)});
  EXPECT_NE(stored(controls).find(R"("reconciliation_id":"q\"b\\\b\t\n\f\r\u0001\u001f)"
                                  "\x7f\"}"),
            std::string::npos)
      << stored(controls);
  EXPECT_NE(price_envelope_kind().signing_bytes(controls).value().find("\\u001f\\u007f"), std::string::npos);
  EXPECT_EQ(read_kind(stored(controls)), ProfileErrorKind::Missing);
  // A text that is not UTF-8 cannot be written.
  Envelope bad = utf8;
  std::get<ReadbackPayload>(bad.payload).reconciliation_id = "\xff";
  EXPECT_EQ(write_price_envelope(bad).error().kind, ProfileErrorKind::Corrupt);
}

TEST(PriceEnvelope, SigningRefusesAnEmptyIdentityOrTime) {
  auto no_id = sign_price_envelope("", "", 1, ReadbackPayload{"r"}, testing::installation_key(),
                                   testing::installation_verifier());
  auto no_time = sign_price_envelope(kEnvelopeExecution, "", 0, ReadbackPayload{"r"}, testing::installation_key(),
                                     testing::installation_verifier());
  ASSERT_FALSE(no_id.ok());
  ASSERT_FALSE(no_time.ok());
  EXPECT_EQ(no_id.error().kind, ProfileErrorKind::Binding);
  EXPECT_EQ(no_time.error().kind, ProfileErrorKind::Binding);
}

TEST(PriceEnvelope, ChainWithinOneExecution) {
  const auto& key = testing::installation_key();
  const auto& verifier = testing::installation_verifier();
  const auto payloads = all_payloads();
  const Envelope prepared = signed_envelope(payloads[1], "", 100);
  // The armed column is skipped; equal times are allowed.
  const Envelope started =
      sign_next_price_envelope(prepared, 100, payloads[3], key, verifier).value();
  const Envelope claimed = sign_next_price_envelope(started, 101, payloads[4], key, verifier).value();
  EXPECT_EQ(started.previous_digest, price_envelope_digest(prepared).value());
  EXPECT_EQ(claimed.previous_digest, price_envelope_digest(started).value());
  auto earlier = sign_next_price_envelope(claimed, 100, payloads[7], key, verifier);
  ASSERT_FALSE(earlier.ok());
  EXPECT_EQ(earlier.error().kind, ProfileErrorKind::Binding);

  using P = ExecutionPhase;
  const PhaseEnvelope good[] = {
      {P::Prepared, &prepared}, {P::ClaimStarted, &started}, {P::ServerClaim, &claimed}};
  EXPECT_TRUE(check_envelope_chain(good).ok());

  // A prepared envelope with a previous digest verifies alone; the chain refuses it.
  const Envelope linked_prepared = signed_envelope(payloads[1], std::string(64, 'a'), 100);
  EXPECT_TRUE(verify_price_envelope(linked_prepared, verifier).ok());
  const Envelope other_execution = [&] {
    auto e = sign_price_envelope("execution-other", started.previous_digest, 100, payloads[3], key,
                                 verifier);
    return e.value();
  }();
  const Envelope stale_link = signed_envelope(payloads[4], std::string(64, 'a'), 101);
  const Envelope earlier_time = signed_envelope(payloads[3], started.previous_digest, 99);
  struct Case {
    std::vector<PhaseEnvelope> cells;
  };
  const Case broken[] = {
      {{}},
      {{{P::ClaimStarted, &started}}},
      {{{P::Prepared, &linked_prepared}}},
      {{{P::Prepared, &prepared}, {P::ClaimStarted, &other_execution}}},
      {{{P::Prepared, &prepared}, {P::ClaimStarted, &started}, {P::ServerClaim, &stale_link}}},
      {{{P::Prepared, &prepared}, {P::ClaimStarted, &earlier_time}}},
      // A payload in a column that is not its own.
      {{{P::Prepared, &prepared}, {P::Armed, &started}}},
      // The same column twice, and columns out of order.
      {{{P::Prepared, &prepared}, {P::Prepared, &prepared}}},
      {{{P::Prepared, &prepared}, {P::ServerClaim, &claimed}, {P::ClaimStarted, &started}}},
  };
  for (const auto& c : broken) {
    auto checked = check_envelope_chain(c.cells);
    ASSERT_FALSE(checked.ok()) << c.cells.size();
    EXPECT_EQ(checked.error().kind, ProfileErrorKind::Binding);
  }
}

}  // namespace
}  // namespace bw
