/*
 * Feeds signed events one at a time to an in-memory EconomicsState and checks what an accepted
 * event leaves behind and with which ProfileErrorKind a refused one is turned away. All events
 * pass through apply_event, and saved() and pending() build the two starting states on top of each
 * other: one local save, then one prepared put. The order matters, since a put is prepared only
 * after a local save and completed only while it is pending, whereas an observed get fits
 * anywhere. The tables take a valid event, change it in one respect and apply it to a new starting
 * state.
 */
#include "profile/economics/economics_state.h"

#include <gtest/gtest.h>

#include "profile/tests/economics/economics_fixture.h"

namespace bw::economics {
namespace {

using test::kind_of;
using test::signed_event;

// Applies `data` as a (signed) event; nothing of a refused event remains.
ProfileStatus apply_event(EconomicsState& state, EventData data) {
  // The copy is what makes every refusal in these tests also a check that the state is unchanged,
  // so the callers compare only the error kind.
  const EconomicsState before = state;
  // The event is signed here, after a test has altered its data, so the signature fits the altered
  // members and the refusal comes from the rules on the data.
  auto applied = apply_economics_event(state, signed_event(std::move(data)), test::verifier());
  if (!applied.ok()) {
    EXPECT_EQ(state, before);
  }
  return applied;
}

// One byte more than the 65,536 that a reply may hold. The limit counts decoded bytes: 65,536 of
// them already take 87,382 base64url characters without padding.
std::string oversized_b64() { return test::b64(std::string(65'537, 'x')); }

// The rig with one local save, ready for a put.
EconomicsState saved() {
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot be used
  // in a function that returns one.
  EconomicsState state;
  EXPECT_TRUE(apply_event(state, test::local_set(1)).ok());
  return state;
}

// The save at revision 1 must come first, as the put names that revision and the digest of its
// document.
EconomicsState pending() {
  EconomicsState state = saved();
  EXPECT_TRUE(apply_event(state, test::prepared_put(1)).ok());
  return state;
}

// A local set must carry exactly the rig's revision plus one. A rig not yet in the state counts as
// revision 0, so 2 is refused, 1 accepted, 1 refused when repeated, and then 2 accepted.
TEST(EconomicsState, LocalSetsCountTheRigsRevisions) {
  EconomicsState state;
  EXPECT_EQ(kind_of(apply_event(state, test::local_set(2))), ProfileErrorKind::Binding);
  ASSERT_TRUE(apply_event(state, test::local_set(1)).ok());
  EXPECT_EQ(kind_of(apply_event(state, test::local_set(1))), ProfileErrorKind::Binding);
  ASSERT_TRUE(apply_event(state, test::local_set(2, test::kRig, econ_test::owner_document("12"))).ok());
  const RigEconomicsState& rig = state.at(test::kRig);
  EXPECT_EQ(rig.local_revision, 2U);
  EXPECT_EQ(rig.owner_economics, econ_test::owner_document("12"));
  EXPECT_EQ(rig.owner_document_digest, test::digest_of(econ_test::owner_document("12")));
  // A local save fills none of the three members that puts and gets write.
  EXPECT_FALSE(rig.pending_put || rig.server || rig.last_response);

  // Revision 3 is the right successor of 2 here, so only the digest, and below only the missing
  // time, can cause the refusal.
  LocalSet wrong_digest = test::local_set(3);
  wrong_digest.owner_document_digest = std::string(64, 'f');
  EXPECT_EQ(kind_of(apply_event(state, wrong_digest)), ProfileErrorKind::Binding);
  LocalSet unrecorded = test::local_set(3);
  unrecorded.recorded_at = 0;
  EXPECT_EQ(kind_of(apply_event(state, unrecorded)), ProfileErrorKind::Binding);
}

// A rig id is the plain decimal text of a number from 1 to 18446744073709551615, the largest
// 64-bit unsigned value. Signs, spaces, leading zeros and letters are refused, and so is the value
// one above the maximum.
TEST(EconomicsState, RigIdsFollowTheOneRigIdRule) {
  for (const char* refused : {"0", "012", "+", "-1", "+1", "", "1a", " 1", "18446744073709551616"}) {
    EconomicsState state;
    EXPECT_EQ(kind_of(apply_event(state, test::local_set(1, refused))), ProfileErrorKind::Binding) << refused;
    ObservedGet get = test::observed_get();
    get.rig_id = refused;
    EXPECT_EQ(kind_of(apply_event(state, get)), ProfileErrorKind::Binding) << refused;
    // The check called directly must agree with what both event types enforce.
    EXPECT_EQ(kind_of(check_journal_rig_id(refused)), ProfileErrorKind::Binding) << refused;
  }
  EconomicsState state;
  EXPECT_TRUE(apply_event(state, test::local_set(1, "18446744073709551615")).ok());
  // Revision 1 is accepted again because each rig in the state counts its own revisions.
  EXPECT_TRUE(apply_event(state, test::local_set(1, "7")).ok());
}

// Preparing a put needs a saved document, must match its revision and digest, and is refused while
// another put is open, even an identical one.
TEST(EconomicsState, APreparedPutWritesTheCurrentLocalEconomicsOnce) {
  EconomicsState none;
  EXPECT_EQ(kind_of(apply_event(none, test::prepared_put(1))), ProfileErrorKind::Binding);

  EconomicsState state = pending();
  const RigEconomicsState& rig = state.at(test::kRig);
  ASSERT_TRUE(rig.pending_put.has_value());
  EXPECT_EQ(rig.pending_put->local_revision, 1U);
  EXPECT_EQ(rig.pending_put->record, test::put_request());
  EXPECT_EQ(kind_of(apply_event(state, test::prepared_put(1))), ProfileErrorKind::Binding);
  // A later local save leaves the pending put alone.
  ASSERT_TRUE(apply_event(state, test::local_set(2)).ok());
  EXPECT_TRUE(state.at(test::kRig).pending_put.has_value());

  struct Case {
    const char* name;
    void (*change)(PreparedPut&);
    ProfileErrorKind kind;
  };
  const Case cases[] = {
      {"the previous revision", [](PreparedPut& e) { e.local_revision = 0; }, ProfileErrorKind::Binding},
      {"another digest", [](PreparedPut& e) { e.owner_document_digest = std::string(64, 'f'); }, ProfileErrorKind::Binding},
      {"another request id", [](PreparedPut& e) { e.request_id = "another-request-id-0001"; }, ProfileErrorKind::Binding},
      {"another intent", [](PreparedPut& e) { e.request_intent = std::string(64, 'f'); }, ProfileErrorKind::Binding},
      {"not recorded", [](PreparedPut& e) { e.recorded_at = 0; }, ProfileErrorKind::Binding},
      {"a get request", [](PreparedPut& e) { e.pending_bytes = test::stored_pending(test::get_request()); }, ProfileErrorKind::Binding},
      {"bytes of no record", [](PreparedPut& e) { e.pending_bytes = test::b64("{}"); }, ProfileErrorKind::Binding},
      {"padded base64url", [](PreparedPut& e) { e.pending_bytes += "="; }, ProfileErrorKind::Corrupt},
      {"65,537 decoded bytes", [](PreparedPut& e) { e.pending_bytes = oversized_b64(); }, ProfileErrorKind::Overflow},
  };
  // The unchanged event is accepted from saved(), as pending() shows, so the named change alone
  // decides. Text that is not strict base64url is Corrupt and too many decoded bytes are Overflow,
  // while bytes that decode but do not fit the event, such as a get request or "{}", are Binding.
  for (const Case& c : cases) {
    EconomicsState ready = saved();
    PreparedPut e = test::prepared_put(1);
    c.change(e);
    EXPECT_EQ(kind_of(apply_event(ready, e)), c.kind) << c.name;
  }
}

// Completion removes the pending put and keeps the server's head and the reply. Applying it a
// second time finds nothing pending and is refused.
TEST(EconomicsState, ACompletedPutSettlesThePendingPut) {
  EconomicsState state = pending();
  ASSERT_TRUE(apply_event(state, test::completed_put(1)).ok());
  const RigEconomicsState& rig = state.at(test::kRig);
  EXPECT_FALSE(rig.pending_put.has_value());
  EXPECT_EQ(rig.server, test::completed_put(1).server);
  // The event carries the reply as base64url, but the state keeps the decoded bytes, so they are
  // compared with the plain text.
  const std::string reply = test::kReply;
  EXPECT_EQ(rig.last_response, std::vector<std::uint8_t>(reply.begin(), reply.end()));
  EXPECT_EQ(kind_of(apply_event(state, test::completed_put(1))), ProfileErrorKind::Binding);

  struct Case {
    const char* name;
    void (*change)(CompletedPut&);
    ProfileErrorKind kind;
  };
  const Case cases[] = {
      {"server digest absent", [](CompletedPut& e) { e.server = ServerHead{}; }, ProfileErrorKind::Binding},
      {"server revision 0", [](CompletedPut& e) { e.server.revision = 0; }, ProfileErrorKind::Binding},
      {"server of another document", [](CompletedPut& e) { e.server.owner_document_digest = std::string(64, 'f'); }, ProfileErrorKind::Binding},
      {"another revision", [](CompletedPut& e) { e.local_revision = 2; }, ProfileErrorKind::Binding},
      {"another request id", [](CompletedPut& e) { e.request_id = "another-request-id-0001"; }, ProfileErrorKind::Binding},
      {"another intent", [](CompletedPut& e) { e.request_intent = std::string(64, 'f'); }, ProfileErrorKind::Binding},
      {"not recorded", [](CompletedPut& e) { e.recorded_at = 0; }, ProfileErrorKind::Binding},
      {"empty reply", [](CompletedPut& e) { e.response_bytes.clear(); e.response_sha256 = sha256_hex(""); }, ProfileErrorKind::Binding},
      {"65,537-byte reply", [](CompletedPut& e) {
         // The digest is taken over the same 65,537 bytes, so it matches and the size is what gets
         // refused. An oversized reply is Binding, unlike the oversized pending bytes of a
         // prepared put, which are Overflow.
         e.response_bytes = oversized_b64();
         e.response_sha256 = sha256_hex(std::string(65'537, 'x'));
       }, ProfileErrorKind::Binding},
      {"reply of another digest", [](CompletedPut& e) { e.response_sha256 = std::string(64, 'f'); }, ProfileErrorKind::Binding},
      {"padded reply", [](CompletedPut& e) { e.response_bytes += "="; }, ProfileErrorKind::Corrupt},
  };
  for (const Case& c : cases) {
    EconomicsState open = pending();
    CompletedPut e = test::completed_put(1);
    c.change(e);
    EXPECT_EQ(kind_of(apply_event(open, e)), c.kind) << c.name;
  }
  // The other side of the limit: exactly 65,536 bytes still pass.
  EconomicsState reply_limit = pending();
  CompletedPut largest = test::completed_put(1, std::string(65'536, 'x'));
  EXPECT_TRUE(apply_event(reply_limit, largest).ok());
}

// A get on an unknown rig creates its entry with the server head, revision 0 and no local
// document. On a rig with an open put it leaves that put pending.
TEST(EconomicsState, AnObservedGetMayComeAtAnyTime) {
  EconomicsState state;
  ASSERT_TRUE(apply_event(state, test::observed_get()).ok());
  EXPECT_EQ(state.at(test::kRig).local_revision, 0U);
  EXPECT_FALSE(state.at(test::kRig).owner_economics.has_value());
  EXPECT_EQ(state.at(test::kRig).server, test::observed_get().server);

  EconomicsState open = pending();
  ASSERT_TRUE(apply_event(open, test::observed_get()).ok());
  EXPECT_TRUE(open.at(test::kRig).pending_put.has_value());

  struct Case {
    const char* name;
    void (*change)(ObservedGet&);
    ProfileErrorKind kind;
  };
  const Case cases[] = {
      {"a put request", [](ObservedGet& e) { e.request_bytes = test::stored_pending(test::put_request()); }, ProfileErrorKind::Binding},
      {"padded request", [](ObservedGet& e) { e.request_bytes += "="; }, ProfileErrorKind::Corrupt},
      {"65,537-byte request", [](ObservedGet& e) { e.request_bytes = oversized_b64(); }, ProfileErrorKind::Overflow},
      {"another rig", [](ObservedGet& e) { e.rig_id = "654321"; }, ProfileErrorKind::Binding},
      {"another request id", [](ObservedGet& e) { e.request_id = "another-request-id-0001"; }, ProfileErrorKind::Binding},
      {"server revision 0", [](ObservedGet& e) { e.server.revision = 0; }, ProfileErrorKind::Binding},
      {"padded reply", [](ObservedGet& e) { e.response_bytes += "="; }, ProfileErrorKind::Binding},
      {"empty reply", [](ObservedGet& e) { e.response_bytes.clear(); e.response_sha256 = sha256_hex(""); }, ProfileErrorKind::Binding},
  };
  // Each case starts from an empty state, which accepts the unchanged get. The kinds differ by
  // member: a padded request is Corrupt, but a padded reply is Binding here, although the same
  // padding in a completed put is Corrupt.
  for (const Case& c : cases) {
    EconomicsState fresh;
    ObservedGet e = test::observed_get();
    c.change(e);
    EXPECT_EQ(kind_of(apply_event(fresh, e)), c.kind) << c.name;
  }
}

// The state wraps the pending request in an entry with its local revision; the view hands out the
// request record itself.
TEST(EconomicsState, TheViewDropsThePendingPutsDigestAndRevision) {
  const EconomicsState state = pending();
  const RigEconomicsView view = rig_economics_view_of(test::kRig, state.at(test::kRig));
  EXPECT_EQ(view.rig_id, test::kRig);
  EXPECT_EQ(view.pending_put, test::put_request());
  EXPECT_EQ(view.local_revision, 1U);
  EXPECT_EQ(view.owner_economics, econ_test::owner_document());
}

}  // namespace
}  // namespace bw::economics
