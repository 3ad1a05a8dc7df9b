/*
 * Tests the stored text of two signed context records and the name lists they and event data use.
 * A pending record wraps a signed saved collect; a completed record wraps a pending record and
 * adds either a receipt or a retirement. Decoding checks the form, the signature and then the
 * inner record, so a test that wants to reach a later check must sign its altered record again.
 * Broken form is reported mostly as Corrupt, and content that does not match its domain, signature
 * or installation as Binding.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/context/saved_collect.h"
#include "core/tests/context/context_fixture.h"
#include "profile/side_records/context_completed.h"
#include "profile/side_records/context_pending.h"
#include "profile/side_records/event_data_kinds.h"
#include "profile/tests/side_records/side_records_fixture.h"
#include "profile/tests/signed_records/test_verifier.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

using context_test::kIssuer;
using testing::edit_stored;
using testing::installation_key;

// The collect names this installation through the hash of its public key, while its signature
// comes from the context signer. The decoders get kIssuer for this inner part and the installation
// verifier for the outer one.
std::string saved_text() {
  Saved s;
  s.installation_id = installation_hash_of(installation_key().public_key());
  s.challenge = context_test::valid_challenge();
  s.collect_request_id = "collect-request-0001";
  s.collect_issued_at = context_test::kChallengeIssuedAt;
  s.collect_intent = std::string(64, 'f');
  EXPECT_TRUE(sign_saved_context_collect(s, context_test::signer()).ok());
  return encode_saved_context_collect(s).value();
}

// The signature is made last, over the finished record. The two digests are 64 lowercase
// characters, the form that the capitals and 63-character cases below depart from.
ContextPending signed_pending() {
  ContextPending p;
  p.domain = kContextPendingDomain;
  p.key_hash = std::string(64, 'a');
  p.reservation = std::string(64, 'b');
  p.stored = saved_text();
  p.signature = sign_context_pending(p, installation_key()).value();
  return p;
}

// Takes receipt and retirement without checking that exactly one is given; the rule is enforced by
// the decoder. The pending record inside is signed before the outer record is.
ContextCompleted signed_completed(std::optional<std::string> receipt,
                                  std::optional<ContextRetirement> retirement) {
  ContextCompleted c;
  c.domain = kContextCompletedDomain;
  c.pending = signed_pending();
  c.receipt = std::move(receipt);
  c.retirement = retirement;
  c.recorded_at = 1'700'000'100;
  c.signature = sign_context_completed(c, installation_key()).value();
  return c;
}

// Gives one value to compare for both accepted and refused texts; none of the cases expects
// Missing as a real failure.
ProfileErrorKind pending_kind(std::string_view text) {
  auto read = decode_context_pending_text(text, testing::installation_verifier(), kIssuer);
  return read ? ProfileErrorKind::Missing : read.error().kind;  // Missing: it read
}

ProfileErrorKind completed_kind(std::string_view text) {
  auto read = decode_context_completed_text(text, testing::installation_verifier(), kIssuer);
  return read ? ProfileErrorKind::Missing : read.error().kind;
}

// Covers the object form the encoder writes and the array form the decoder also takes, then the
// changes that make a text unreadable or unbound.
TEST(ContextPendingRecord, WritesItsMembersInOrderAndReadsBothForms) {
  const ContextPending p = signed_pending();
  const std::string text = encode_context_pending_text(p).value();
  // The expected text is built with the plain writer, which fixes both the member order and the
  // escaping of the collect text held as a string inside it.
  CompactWriter w;
  w.begin_object().key("domain").text(p.domain).key("key_hash").text(p.key_hash);
  w.key("reservation").text(p.reservation).key("stored").text(p.stored);
  w.key("signature").text(p.signature).end_object();
  EXPECT_EQ(text, w.take_plain().value());
  EXPECT_EQ(encode_context_pending_text(p).value(), text);

  auto read = decode_context_pending_text(text, testing::installation_verifier(), kIssuer);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, p);
  EXPECT_EQ(encode_context_pending_text(*read).value(), text);

  const Json value = Json::parse(text);
  // In the array form a value is known by its position alone, so it must follow the order in which
  // the encoder writes the members.
  const Json array = Json::array(
      {value["domain"], value["key_hash"], value["reservation"], value["stored"], value["signature"]});
  EXPECT_EQ(read_context_pending_record(array), p);
  Json four = array;
  // Index 4 is the signature, the last of five. One value fewer and one value more are both
  // refused.
  four.erase(4);
  Json six = array;
  six.push_back("x");
  struct Case {
    const char* name;
    std::string text;
    ProfileErrorKind kind;
  };
  // Wrong shape, wrong types and a malformed signature are Corrupt; a readable text with wrong
  // content is Binding. The duplicate member is spliced in as text because a JSON object value
  // cannot hold one name twice. The overlong text adds only spaces, which are accepted in small
  // numbers, so its length is what fails.
  const std::vector<Case> cases = {
      {"array of five", array.dump(), ProfileErrorKind::Missing},
      {"white space around", "\n " + text + " \t", ProfileErrorKind::Missing},
      {"array of four", four.dump(), ProfileErrorKind::Corrupt},
      {"array of six", six.dump(), ProfileErrorKind::Corrupt},
      {"sixth member", edit_stored(text, [](Json& v) { v["extra"] = "x"; }),
       ProfileErrorKind::Corrupt},
      {"stored twice", text.substr(0, text.size() - 1) + R"(,"stored":"x"})",
       ProfileErrorKind::Corrupt},
      {"no signature", edit_stored(text, [](Json& v) { v.erase("signature"); }),
       ProfileErrorKind::Corrupt},
      {"member not a text", edit_stored(text, [](Json& v) { v["key_hash"] = 1; }),
       ProfileErrorKind::Corrupt},
      {"trailing byte", text + ",", ProfileErrorKind::Corrupt},
      {"longer than the bound", text + std::string(kMaxContextPendingTextBytes, ' '),
       ProfileErrorKind::Corrupt},
      {"another domain",
       edit_stored(text, [](Json& v) { v["domain"] = "velmorant.brackenway.context-pending/v2"; }),
       ProfileErrorKind::Binding},
      {"key hash in capitals",
       edit_stored(text, [](Json& v) { v["key_hash"] = std::string(64, 'A'); }),
       ProfileErrorKind::Binding},
      {"short reservation",
       edit_stored(text, [](Json& v) { v["reservation"] = std::string(63, 'b'); }),
       ProfileErrorKind::Binding},
      {"signature padded",
       edit_stored(text, [](Json& v) { v["signature"] = v["signature"].get<std::string>() + "=="; }),
       ProfileErrorKind::Corrupt},
      {"signature over other bytes",
       edit_stored(text, [](Json& v) { v["reservation"] = std::string(64, 'c'); }),
       ProfileErrorKind::Binding},
  };
  for (const auto& c : cases) EXPECT_EQ(pending_kind(c.text), c.kind) << c.name;

  // A well-signed record whose saved collect does not read is not bound to
  // a collection of this installation.
  ContextPending broken = p;
  broken.stored = "{}";
  // Signed again so that the outer signature holds and the decoder gets as far as the saved
  // collect.
  broken.signature = sign_context_pending(broken, installation_key()).value();
  EXPECT_EQ(pending_kind(encode_context_pending_text(broken).value()), ProfileErrorKind::Binding);
  // One that is too large to keep is refused by the writer.
  broken.stored = std::string(kMaxContextPendingTextBytes, 's');
  // The stored text alone already fills the bound, so the other members push the record past it.
  // The writer calls this Overflow, while the reader calls an overlong text Corrupt.
  EXPECT_EQ(encode_context_pending_text(broken).error().kind, ProfileErrorKind::Overflow);
}

// A retirement may be given as a bare name or as an object with that name as its single key and
// null as its value. Absence and null both mean that there is none.
TEST(ContextRetirementNames, ReadsTheNameFormsAndNothingElse) {
  struct Case {
    const char* name;
    // Keeps an absent member apart from one that is present and null, although both end in the
    // same result.
    std::optional<Json> value;  // nothing: the member is absent
    bool accepted;
    std::optional<ContextRetirement> retirement;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, true, std::nullopt},
      {"null", Json(nullptr), true, std::nullopt},
      {"name", Json("receipt_expired"), true, ContextRetirement::ReceiptExpired},
      {"first name", Json("status_unavailable"), true, ContextRetirement::StatusUnavailable},
      {"object form", Json{{"receipt_expired", nullptr}}, true, ContextRetirement::ReceiptExpired},
      {"object holding a value", Json{{"receipt_expired", 1}}, false, std::nullopt},
      {"object of two", Json{{"receipt_expired", nullptr}, {"status_unavailable", nullptr}}, false,
       std::nullopt},
      {"object of another name", Json{{"expired", nullptr}}, false, std::nullopt},
      {"variant index", Json(2), false, std::nullopt},
      {"true", Json(true), false, std::nullopt},
      {"array", Json::array({"receipt_expired"}), false, std::nullopt},
      {"another name", Json("Receipt_expired"), false, std::nullopt},
  };
  for (const auto& c : cases) {
    // An absent member is passed as a null pointer, a present one as a pointer to its value, which
    // may itself be JSON null.
    auto read = read_context_retirement(c.value ? &*c.value : nullptr);
    ASSERT_EQ(read.ok(), c.accepted) << c.name;
    if (read) {
      // Acceptance alone is not enough to compare: an accepted value may still mean no retirement.
      EXPECT_EQ(*read, c.retirement) << c.name;
    }
  }
  // The message must list the permitted names, so a name added or reordered in the code changes
  // this text as well.
  auto unknown = context_retirement_index(Json("expired"));
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message.find(
                "`status_unavailable`, `server_key_unavailable` or `receipt_expired`"),
            std::string::npos);
}

TEST(ContextCompletedRecord, WritesReadsAndRefusesItsForms) {
  // One record of each kind, as a record has either a receipt or a retirement. The quotes in the
  // first receipt make the round trip depend on escaping.
  for (const auto& c : {signed_completed("receipt \"text\"", std::nullopt),
                        signed_completed(std::nullopt, ContextRetirement::StatusUnavailable)}) {
    const std::string text = encode_context_completed_text(c).value();
    auto read = decode_context_completed_text(text, testing::installation_verifier(), kIssuer);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, c);
    EXPECT_EQ(encode_context_completed_text(*read).value(), text);
  }
  const ContextCompleted with_receipt = signed_completed("receipt", std::nullopt);
  const std::string text = encode_context_completed_text(with_receipt).value();
  const std::string pending_text = encode_context_pending_text(with_receipt.pending).value();
  // The pending record is embedded as an object, not as a quoted text, and in exactly the form its
  // own encoder gives. A missing retirement is written as null, not left out.
  EXPECT_EQ(text, R"({"domain":"velmorant.brackenway.context-completed/v1","pending":)" +
                      pending_text +
                      R"(,"receipt":"receipt","retirement":null,"recorded_at":1700000100,)"
                      R"("signature":")" + with_receipt.signature + "\"}");

  const ContextCompleted retired = signed_completed(std::nullopt, ContextRetirement::ReceiptExpired);
  const std::string retired_text = encode_context_completed_text(retired).value();
  const Json v = Json::parse(retired_text);
  // Gives an altered record a valid signature, so that a refusal comes from the rule it breaks and
  // not from the signature. It also shows that the encoder does not enforce those rules itself.
  auto resigned = [](ContextCompleted c) {
    c.signature = sign_context_completed(c, installation_key()).value();
    return encode_context_completed_text(c).value();
  };
  // The four records below each break one rule: two endings, no ending, an ending with empty text,
  // and a recording time of zero.
  ContextCompleted both = with_receipt;
  both.retirement = ContextRetirement::StatusUnavailable;
  ContextCompleted neither = with_receipt;
  neither.receipt.reset();
  ContextCompleted empty_receipt = with_receipt;
  empty_receipt.receipt = "";
  ContextCompleted unrecorded = with_receipt;
  unrecorded.recorded_at = 0;
  struct Case {
    const char* name;
    std::string text;
    ProfileErrorKind kind;
  };
  // The first two cases are other spellings of the same valid record: the receipt left out and the
  // retirement as an object, or the members as an array with null in the receipt's place. The
  // signature still holds for them, so it does not depend on the spelling of the text. A
  // retirement given as an index is refused, as in the name test above. The recording time moved
  // by one second without signing again is a Binding error.
  const std::vector<Case> cases = {
      {"absent receipt and object retirement",
       edit_stored(retired_text,
                   [](Json& j) {
                     j.erase("receipt");
                     j["retirement"] = Json{{"receipt_expired", nullptr}};
                   }),
       ProfileErrorKind::Missing},
      {"array of six",
       Json::array({v["domain"], v["pending"], nullptr, v["retirement"], v["recorded_at"],
                    v["signature"]})
           .dump(),
       ProfileErrorKind::Missing},
      {"array of five",
       Json::array({v["domain"], v["pending"], nullptr, v["retirement"], v["recorded_at"]}).dump(),
       ProfileErrorKind::Corrupt},
      {"retirement twice",
       retired_text.substr(0, retired_text.size() - 1) + R"(,"retirement":null})",
       ProfileErrorKind::Corrupt},
      {"unknown member", edit_stored(text, [](Json& j) { j["note"] = 1; }),
       ProfileErrorKind::Corrupt},
      {"no recorded_at", edit_stored(text, [](Json& j) { j.erase("recorded_at"); }),
       ProfileErrorKind::Corrupt},
      {"retirement as index", edit_stored(retired_text, [](Json& j) { j["retirement"] = 2; }),
       ProfileErrorKind::Corrupt},
      {"receipt and retirement", resigned(both), ProfileErrorKind::Corrupt},
      {"neither receipt nor retirement", resigned(neither), ProfileErrorKind::Corrupt},
      {"empty receipt", resigned(empty_receipt), ProfileErrorKind::Corrupt},
      {"recorded at 0", resigned(unrecorded), ProfileErrorKind::Corrupt},
      {"changed after signing",
       edit_stored(text, [](Json& j) { j["recorded_at"] = 1'700'000'101; }),
       ProfileErrorKind::Binding},
      {"longer than the bound", text + std::string(kMaxContextCompletedTextBytes, ' '),
       ProfileErrorKind::Corrupt},
  };
  for (const auto& c : cases) EXPECT_EQ(completed_kind(c.text), c.kind) << c.name;

  // The embedded pending record is verified last, with its own kinds.
  ContextCompleted foreign_pending = with_receipt;
  // Changes the inner record without signing it again. The outer record is signed over the change,
  // so only the inner signature fails.
  foreign_pending.pending.reservation = std::string(64, 'c');
  EXPECT_EQ(completed_kind(resigned(foreign_pending)), ProfileErrorKind::Binding);
}

TEST(EventDataKinds, ReadsTheFourKindNamesAndTheLocalSetMembers) {
  struct Case {
    Json value;
    std::optional<EventDataKind> kind;
  };
  // Just the plain name is taken, in exact case and without a trailing space. The object form that
  // retirement names allow is refused here, and so is a number.
  const std::vector<Case> cases = {
      {Json("local_set"), EventDataKind::LocalSet},
      {Json("prepared_put"), EventDataKind::PreparedPut},
      {Json("completed_put"), EventDataKind::CompletedPut},
      {Json("observed_get"), EventDataKind::ObservedGet},
      {Json("Observed_get"), std::nullopt},
      {Json("observed_get "), std::nullopt},
      {Json(3), std::nullopt},
      {Json(nullptr), std::nullopt},
      {Json{{"observed_get", nullptr}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto kind = event_data_kind_index(c.value);
    ASSERT_EQ(kind.ok(), c.kind.has_value()) << c.value.dump();
    if (kind) {
      EXPECT_EQ(*kind, *c.kind);
    }
  }
  // Checks the list of permitted names in the message, in their order.
  EXPECT_NE(event_data_kind_index(Json("x")).error().message.find(
                "`local_set`, `prepared_put`, `completed_put` or `observed_get`"),
            std::string::npos);

  // The index returned is the position in kLocalSetMemberNames, so reordering that list changes
  // the result for callers that rely on fixed numbers.
  for (std::size_t i = 0; i < kLocalSetMemberNames.size(); ++i) {
    EXPECT_EQ(local_set_member_index(kLocalSetMemberNames[i]).value(), i);
  }
  // A name from outside the list must fail with a message that gives the five accepted ones.
  auto unknown = local_set_member_index("request_id");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message.find("`rig_id`, `local_revision`, `owner_economics`, "
                                         "`owner_document_digest` or `recorded_at`"),
            std::string::npos);
}

}  // namespace
}  // namespace bw
