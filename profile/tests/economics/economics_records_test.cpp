/*
 * Checks signed events and heads without a database: how sign_economics_records extends a chain,
 * and which error kind each refusal gives. Corrupt is expected where the signature text itself is
 * malformed, Binding where a readable record breaks a rule or its signature does not hold, and
 * Conflict where valid records do not fit together. The verify functions look at one record alone;
 * whether an event continues a head is decided by check_economics_append.
 */
#include "profile/economics/economics_records.h"

#include <gtest/gtest.h>

#include "core/protocol/signature_text.h"
#include "profile/tests/economics/economics_fixture.h"

namespace bw::economics {
namespace {

using test::kind_of;
using test::signed_event;
using test::signed_head;
using test::signer;
using test::verifier;

// A well-formed digest that belongs to no event made here. The verify functions accept it, since
// they do not look up what it names.
const std::string kRecordDigest(64, 'e');

TEST(EconomicsRecords, SigningStartsTheChainAndContinuesTheHead) {
  // The chain starts at sequence 1 whatever the generation is, here 4, because a profile may have
  // been written before its first economics event.
  auto first = sign_economics_records(std::nullopt, 4, test::local_set(1), signer(), verifier());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->event.sequence, 1U);
  EXPECT_EQ(first->event.recorded_generation, 4U);
  EXPECT_FALSE(first->event.previous_sha256.has_value());
  // A signature of 64 bytes is 512 bits; at 6 bits a character that takes 86 characters of
  // unpadded base64url.
  EXPECT_EQ(first->event.signature.size(), 86U);
  EXPECT_EQ(first->head.domain, kEconomicsHeadDomain);
  EXPECT_EQ(first->head.sequence, 1U);
  EXPECT_EQ(first->head.event_sha256, *economics_event_sha256(first->event));
  EXPECT_TRUE(verify_economics_event(first->event, verifier()).ok());
  EXPECT_TRUE(verify_economics_head(first->head, verifier()).ok());

  auto second = sign_economics_records(first->head, 5, test::local_set(2), signer(), verifier());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->event.sequence, 2U);
  // The link to the previous event is the digest in the head, so signing the next event needs the
  // head alone and not the event before it.
  EXPECT_EQ(second->event.previous_sha256, first->head.event_sha256);
  auto head = check_economics_append(*second, first->head, verifier());
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(*head, second->head);
}

TEST(EconomicsRecords, SigningRefusesAFullJournalAGenerationOfZeroAndAForeignKey) {
  auto at_limit = sign_economics_records(signed_head(kMaxEconomicsEvents, kRecordDigest), 9, test::local_set(1),
                                         signer(), verifier());
  ASSERT_FALSE(at_limit.ok());
  EXPECT_EQ(at_limit.error(),
            (ProfileError{ProfileErrorKind::LimitReached, 0, LifetimeLimit::EconomicsEvents}));
  // One below the limit, the new event takes exactly the last allowed sequence; a head at the
  // limit leaves no number for another.
  auto below_limit = sign_economics_records(signed_head(kMaxEconomicsEvents - 1, kRecordDigest), 9, test::local_set(1),
                                            signer(), verifier());
  ASSERT_TRUE(below_limit.ok());
  EXPECT_EQ(below_limit->event.sequence, kMaxEconomicsEvents);

  auto generation_zero =
      sign_economics_records(std::nullopt, 0, test::local_set(1), signer(), verifier());
  ASSERT_FALSE(generation_zero.ok());
  // Signing reports generation 0 as Overflow, whereas verifying a finished event with generation 0
  // gives Binding, as the event cases below show.
  EXPECT_EQ(generation_zero.error().kind, ProfileErrorKind::Overflow);

  // Records are checked with the profile's verifier, not the signer's key.
  auto foreign = sign_economics_records(std::nullopt, 1, test::local_set(1), testing::service_key(),
                                        verifier());
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().kind, ProfileErrorKind::Binding);

  JournalHead tampered = signed_head(3, kRecordDigest);
  // The head was signed for sequence 3, so its signature no longer holds. Signing has to check the
  // head it continues, or the new event would extend a chain from an altered head.
  tampered.sequence = 4;
  auto after_tampered =
      sign_economics_records(tampered, 9, test::local_set(1), signer(), verifier());
  ASSERT_FALSE(after_tampered.ok());
  EXPECT_EQ(after_tampered.error().kind, ProfileErrorKind::Binding);
}

TEST(EconomicsRecords, EventChecksGiveTheirKinds) {
  struct Case {
    const char* name;
    Event event;
    ProfileErrorKind kind;
  };
  Event wrong_domain = signed_event(test::local_set(1));
  // This is the domain of heads. Events and heads have separate domains so that one cannot pass as
  // the other.
  wrong_domain.domain = "velmorant.brackenway.economics-head/v1";
  const Event valid = signed_event(test::local_set(1));
  Event padded = valid;
  padded.signature += "==";
  Event short_signature = valid;
  // No base64url text has 85 characters, since a length of one more than a multiple of four leaves
  // only 6 bits for a last byte.
  short_signature.signature.pop_back();
  Event foreign = valid;
  // The text has the right form and covers the right bytes but comes from another key, so it is
  // refused as Binding and not Corrupt.
  foreign.signature = encode_signature_text(testing::service_key().sign(
      *economics_event_kind().signing_bytes(valid)));
  Event changed = valid;
  // Generation 2 is itself allowed; the signature fails because it was made over generation 1.
  changed.recorded_generation = 2;
  Event sixty_three = valid;
  // 84 characters decode without remainder to 84 × 6 / 8 = 63 bytes, so here the decoded length
  // gives the refusal and not the encoding.
  sixty_three.signature = valid.signature.substr(0, 84);
  const Case cases[] = {
      {"wrong domain", wrong_domain, ProfileErrorKind::Binding},
      {"sequence 0", signed_event(test::local_set(1), 0), ProfileErrorKind::Binding},
      {"sequence 65537", signed_event(test::local_set(1), 65'537, kRecordDigest), ProfileErrorKind::Binding},
      {"generation 0", signed_event(test::local_set(1), 1, std::nullopt, 0), ProfileErrorKind::Binding},
      {"first with a previous digest", signed_event(test::local_set(1), 1, kRecordDigest), ProfileErrorKind::Binding},
      {"later without one", signed_event(test::local_set(1), 2), ProfileErrorKind::Binding},
      {"uppercase previous digest", signed_event(test::local_set(1), 2, std::string(64, 'E')),
       ProfileErrorKind::Binding},
      {"padded signature", padded, ProfileErrorKind::Corrupt},
      {"85-character signature", short_signature, ProfileErrorKind::Corrupt},
      {"63-byte signature", sixty_three, ProfileErrorKind::Corrupt},
      {"another key's signature", foreign, ProfileErrorKind::Binding},
      {"member changed after signing", changed, ProfileErrorKind::Binding},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kind_of(verify_economics_event(c.event, verifier())), c.kind) << c.name;
  }
  // The highest sequence is accepted. The previous digest need only be well formed, because the
  // event is checked without its predecessor.
  EXPECT_TRUE(verify_economics_event(signed_event(test::local_set(1), 65'536, kRecordDigest), verifier()).ok());
}

TEST(EconomicsRecords, HeadChecksGiveTheirKinds) {
  JournalHead wrong_domain = signed_head(1, kRecordDigest);
  wrong_domain.domain = std::string(kEconomicsEventDomain);
  JournalHead padded = signed_head(1, kRecordDigest);
  padded.signature += "==";
  // signed_head signs bad values as readily as good ones, so the sequence and digest cases carry
  // valid signatures and are refused by the field rules themselves.
  const std::pair<JournalHead, ProfileErrorKind> cases[] = {
      {wrong_domain, ProfileErrorKind::Binding},
      {signed_head(0, kRecordDigest), ProfileErrorKind::Binding},
      {signed_head(65'537, kRecordDigest), ProfileErrorKind::Binding},
      {signed_head(1, std::string(63, 'e')), ProfileErrorKind::Binding},
      {padded, ProfileErrorKind::Corrupt},
  };
  for (const auto& [head, kind] : cases) {
    EXPECT_EQ(kind_of(verify_economics_head(head, verifier())), kind) << head.sequence;
  }
  EXPECT_TRUE(verify_economics_head(signed_head(65'536, kRecordDigest), verifier()).ok());
}

TEST(EconomicsRecords, AnAppendThatDoesNotContinueTheDocumentHeadIsAConflict) {
  auto first = sign_economics_records(std::nullopt, 1, test::local_set(1), signer(), verifier());
  ASSERT_TRUE(first.ok());
  auto second = sign_economics_records(first->head, 2, test::local_set(2), signer(), verifier());
  ASSERT_TRUE(second.ok());

  SignedEconomicsRecords other_head = *second;
  // The replacement head is validly signed and has the right sequence, 2, but names another event
  // than the one beside it. Only comparing the two records reveals that.
  other_head.head = signed_head(2, kRecordDigest);
  const std::pair<const char*, ProfileResult<JournalHead>> cases[] = {
      {"second against no head", check_economics_append(*second, std::nullopt, verifier())},
      {"first against a head", check_economics_append(*first, first->head, verifier())},
      {"second after another head", check_economics_append(*second, signed_head(1, kRecordDigest), verifier())},
      {"head naming another event", check_economics_append(other_head, first->head, verifier())},
  };
  for (const auto& [name, result] : cases) {
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error().kind, ProfileErrorKind::Conflict) << name;
  }
  SignedEconomicsRecords unsigned_head = *second;
  // Here the head's fields are right and only its signature belongs to another head, so the
  // refusal is Binding and not the Conflict of a broken chain.
  unsigned_head.head.signature = test::signed_head(2, kRecordDigest).signature;
  auto refused = check_economics_append(unsigned_head, first->head, verifier());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ProfileErrorKind::Binding);
}

}  // namespace
}  // namespace bw::economics
