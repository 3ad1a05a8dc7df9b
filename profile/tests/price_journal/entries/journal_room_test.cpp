/*
 * Tests the room calculation of the support header against the real envelope writer. For each
 * payload that carries a reply, the computed room must be writable and one byte more must
 * overflow. Further tests cover the service's own reply limit, the text of the refusal and
 * payloads that have no reply or no room for one.
 */
#include "profile/tests/price_journal/entries/journal_room_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/pricing/reply_verification.h"
#include "profile/price_journal/entries/price_envelope.h"

namespace bw {
namespace {

const std::string kRoomExecution = "execution-0123456789";

// The widest envelope of `payload`, written: the longest time, a full
// previous digest and a full signature.
ProfileResult<std::string> widest(const Payload& payload) {
  // The filler characters do not matter, as each takes one character; the lengths decide whether
  // the writer reports an overflow.
  return write_price_envelope(Envelope{std::string(kPriceStateDomain), kRoomExecution, std::string(64, 'f'),
                                       std::numeric_limits<std::uint64_t>::max(), payload, std::string(86, 'A')});
}

// A byte of 255 takes three digits and a comma, so n of them fill 4n + 1 characters: two give
// [255,255], which is 9.
JournalBytes widest_bytes(std::size_t n) { return JournalBytes(n, 255); }

TEST(JournalRoom, TheRoomIsExactForTheWidestReply) {
  const JournalBytes request(5'000, 123);  // a Pending's bytes: 4 characters each with commas
  struct Case {
    const char* name;
    Payload planned;                            // reply member empty
    std::function<Payload(JournalBytes)> with;  // the same payload with a reply
  };
  const Case cases[] = {
      {"server_claim", ServerClaimPayload{}, [](JournalBytes r) { return Payload{ServerClaimPayload{std::move(r)}}; }},
      {"settlement", SettlementPayload{}, [](JournalBytes r) { return Payload{SettlementPayload{std::move(r)}}; }},
      {"terminal", TerminalPayload{TerminalOutcome::NotSent, {}},
       [](JournalBytes r) { return Payload{TerminalPayload{TerminalOutcome::NotSent, std::move(r)}}; }},
      {"post_claim_not_sent", PostClaimNotSentPayload{request, {}},
       [&](JournalBytes r) { return Payload{PostClaimNotSentPayload{request, std::move(r)}}; }},
      {"attempted_not_applied", AttemptedNotAppliedPayload{request, {}},
       [&](JournalBytes r) { return Payload{AttemptedNotAppliedPayload{request, std::move(r)}}; }},
      {"observed_after_unknown", ObservedAfterUnknownPayload{request, {}},
       [&](JournalBytes r) { return Payload{ObservedAfterUnknownPayload{request, std::move(r)}}; }},
  };
  for (const auto& c : cases) {
    // With 400 characters of frame, the room would be (131,072 - 400 - 1) / 4 = 32,667. That reply
    // takes 130,669 characters and ends at 131,069, while one more byte would end at 131,073, over
    // the limit.
    const std::size_t room = journal_reply_room(c.planned, kRoomExecution);
    ASSERT_GT(room, 0U) << c.name;
    EXPECT_TRUE(widest(c.with(widest_bytes(room))).ok()) << c.name;
    auto over = widest(c.with(widest_bytes(room + 1)));
    ASSERT_FALSE(over.ok()) << c.name;
    EXPECT_EQ(over.error().kind, ProfileErrorKind::Overflow);
    EXPECT_TRUE(check_journal_room(c.planned, kRoomExecution, room).ok()) << c.name;
    auto refused = check_journal_room(c.planned, kRoomExecution, room + 1);
    ASSERT_FALSE(refused.ok()) << c.name;
    EXPECT_EQ(refused.error(), (JournalRoomError{room + 1, room}));
  }
  // A lone reply has room for about a quarter of the envelope, and a request
  // beside it takes its own characters away.
  const std::size_t lone = journal_reply_room(ServerClaimPayload{}, kRoomExecution);
  EXPECT_LT(lone, kMaxPricingReplyBytes);
  // The request grows from 2 characters to 20,001. The 19,999 extra, at four a reply byte and with
  // the room rounded down, cost 5,000 bytes here. A frame of another length, say from a longer
  // execution id, can shift that rounding by one.
  EXPECT_EQ(journal_reply_room(PostClaimNotSentPayload{request, {}}, kRoomExecution),
            journal_reply_room(PostClaimNotSentPayload{{}, {}}, kRoomExecution) - request.size());
}

TEST(JournalRoom, TheServicesReplyLimitCannotBeMetBesideAnyRequest) {
  auto refused =
      check_journal_room(AttemptedNotAppliedPayload{to_journal_bytes("{}"), {}}, kRoomExecution, kMaxPricingReplyBytes);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ProfileErrorKind::Overflow);
  EXPECT_EQ(refused.error().reply_limit, kMaxPricingReplyBytes);
  const std::string text = journal_room_error_text(refused.error());
  EXPECT_NE(text.find(std::to_string(refused.error().reply_room) + " bytes"), std::string::npos);
  EXPECT_NE(text.find("65536 bytes"), std::string::npos);
  EXPECT_NE(text.find("not sent"), std::string::npos);
}

TEST(JournalRoom, ARecordWithoutAReplyNeedsRoomForItselfAlone) {
  // 32,000 bytes take 128,001 characters and leave 3,071 for the rest of the envelope. 33,000 take
  // 132,001 and exceed the limit by themselves.
  const JournalBytes fits(32'000, 255);
  const JournalBytes too_long(33'000, 255);
  EXPECT_TRUE(check_journal_room(ClaimStartedPayload{ClaimRequestKind::Dispatch, fits}, kRoomExecution, 0).ok());
  auto refused = check_journal_room(ClaimStartedPayload{ClaimRequestKind::Dispatch, too_long}, kRoomExecution, 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().reply_room, 0U);
  // A request that leaves no room even for an empty reply.
  EXPECT_EQ(journal_reply_room(PostClaimNotSentPayload{too_long, {}}, kRoomExecution), 0U);
  // A room of 0 can mean that an empty reply just fits or that nothing does. The check keeps these
  // apart and refuses here even with a reply limit of 0.
  EXPECT_FALSE(check_journal_room(PostClaimNotSentPayload{too_long, {}}, kRoomExecution, 0).ok());
}

}  // namespace
}  // namespace bw
