/*
 * Builds signed pending rows, signs completions that answer them, and checks which stored
 * completions the reader accepts for a row and which error kind it gives for the rest. `pending`
 * makes the row, `completion` takes the request id and intent from it and signs, `text_of`
 * serialises the result, and `completion_read_kind` reads that text back against a row. Cases
 * either edit the stored text after signing or change the record and sign it again, which decides
 * whether the signature still matches. One domain carries a free-form receipt, while the other
 * carries a retired observation that must also agree with the row.
 */
#include "profile/side_records/pricing_completion.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/protocol/service_identity.h"
#include "profile/tests/side_records/side_records_fixture.h"
#include "profile/tests/signed_records/test_verifier.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

using testing::edit_stored;
using testing::installation_key;

// Rows carry this time in their payload unless a case passes another; the last test spells the
// same number out inside its receipt text, so the two must stay equal.
constexpr std::uint64_t kObservedAt = 1'700'000'000;

// The protocol is optional and the time is a Json value, so that a case can build a row with no
// protocol, or one whose time is zero or a string.
Pending pending(std::string_view operation, std::string_view request_id,
                std::optional<std::string> protocol = std::string(kListingUpdateProtocol),
                Json observed_at = kObservedAt) {
  Json request = {{"request_id", request_id},
                  {"operation", operation},
                  {"payload", {{"observed_at", observed_at}}},
                  {"signature", "request-signature"}};
  Binding binding;
  binding.rig_id = "9";
  auto record = sign_pending_record(testing::installation_signer(), binding, std::move(request),
                                    Json::object(), std::move(protocol));
  EXPECT_TRUE(record.ok());
  return std::move(record).value();
}

// Both links to the row are computed from the row passed in, so a completion made here fits that
// row by construction. The signature is filled in last because it is made over the other members.
PricingCompleted completion(const Pending& p, std::string_view domain, std::string receipt) {
  PricingCompleted c;
  c.domain = domain;
  c.request_id = pending_request_id(p);
  c.intent = pending_request_digest(p).value();
  c.receipt = std::move(receipt);
  c.signature = sign_pricing_completion(c, installation_key()).value();
  return c;
}

std::string text_of(const PricingCompleted& c) { return write_pricing_completion_text(c).value(); }

// Folds success and failure into one enum value, so a table row needs a single expected kind;
// expecting Missing means expecting the text to be accepted.
ProfileErrorKind completion_read_kind(const Pending& p, std::string_view text) {
  auto read = read_pricing_completion(p, testing::installation_verifier(), text);
  return read ? ProfileErrorKind::Missing : read.error().kind;  // Missing: it read
}

TEST(PricingCompletion, ReadsItsStoredTextAndWritesItBackByteForByte) {
  const Pending p = pending("pricing_claim", "claim-request-1");
  const PricingCompleted c =
      completion(p, kPricingJournalCompletionDomain, R"({"reply":"a \"quoted\" \\ text"})");
  const std::string text = text_of(c);
  // The receipt is itself JSON text kept inside a JSON string, so it is escaped a second time:
  // `\"quoted\"` in the receipt is stored as `\\\"quoted\\\"`, and its `\\` as four backslashes.
  EXPECT_EQ(text, R"({"domain":"velmorant.brackenway.pricing-journal/v2","request_id":"claim-request-1",)"
                  R"("intent":")" + c.intent +
                      R"(","receipt":"{\"reply\":\"a \\\"quoted\\\" \\\\ text\"}","signature":")" +
                      c.signature + "\"}");
  auto read = read_pricing_completion(p, testing::installation_verifier(), text);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, c);
  EXPECT_EQ(text_of(*read), text);
  // Surrounding white space is accepted on reading, although the writer produces none.
  EXPECT_EQ(completion_read_kind(p, "\r\n " + text + " \t"), ProfileErrorKind::Missing);
}

TEST(PricingCompletion, RefusesStoredTextsWithTheirKinds) {
  const Pending p = pending("pricing_claim", "claim-request-1");
  const PricingCompleted c = completion(p, kPricingJournalCompletionDomain, "{}");
  const std::string text = text_of(c);
  // Changes the text after signing and leaves the signature as it was, unless the edit replaces
  // it.
  auto edited = [&](std::function<void(Json&)> edit) { return edit_stored(text, edit); };
  // Signs the changed copy with the installation key, so a refusal must come from the changed
  // member and not from a stale signature.
  auto resigned = [&](std::function<void(PricingCompleted&)> edit) {
    PricingCompleted changed = c;
    edit(changed);
    changed.signature = sign_pricing_completion(changed, installation_key()).value();
    return text_of(changed);
  };
  struct Case {
    const char* name;
    std::string text;
    ProfileErrorKind kind;
  };
  // Corrupt stands for a text of the wrong form, Binding for a well-formed one that does not
  // belong to this row or key. The padding in the length case is white space, which is otherwise
  // accepted, so only the size can refuse it. A receipt one byte over its bound is a Binding
  // error, not Corrupt. The 84 letters decode to 84 * 6 / 8 = 63 bytes, one short of an Ed25519
  // signature.
  const std::vector<Case> cases = {
      {"trailing byte", text + "}", ProfileErrorKind::Corrupt},
      {"sixth member", edited([](Json& v) { v["extra"] = "x"; }), ProfileErrorKind::Corrupt},
      {"no receipt", edited([](Json& v) { v.erase("receipt"); }), ProfileErrorKind::Corrupt},
      {"receipt as object", edited([](Json& v) { v["receipt"] = Json::object(); }),
       ProfileErrorKind::Corrupt},
      {"array form",
       edited([](Json& v) {
         // All five values are kept, so the array is refused for its form and not for a missing
         // value.
         v = Json::array({v["domain"], v["request_id"], v["intent"], v["receipt"], v["signature"]});
       }),
       ProfileErrorKind::Corrupt},
      {"longer than the row allows", text + std::string(kMaxPricingCompletionTextBytes, ' '),
       ProfileErrorKind::Corrupt},
      {"domain of another version",
       resigned([](PricingCompleted& r) { r.domain = "velmorant.brackenway.pricing-journal/v3"; }),
       ProfileErrorKind::Binding},
      {"another request",
       resigned([](PricingCompleted& r) { r.request_id = "claim-request-2"; }),
       ProfileErrorKind::Binding},
      {"another intent", resigned([](PricingCompleted& r) { r.intent = std::string(64, 'a'); }),
       ProfileErrorKind::Binding},
      {"receipt of 65,536 bytes",
       resigned([](PricingCompleted& r) { r.receipt = std::string(kMaxPricingReceiptBytes, 'r'); }),
       ProfileErrorKind::Missing},
      {"receipt of 65,537 bytes",
       resigned(
           [](PricingCompleted& r) { r.receipt = std::string(kMaxPricingReceiptBytes + 1, 'r'); }),
       ProfileErrorKind::Binding},
      {"signature padded",
       edited([](Json& v) { v["signature"] = v["signature"].get<std::string>() + "=="; }),
       ProfileErrorKind::Corrupt},
      {"signature of 63 bytes", edited([](Json& v) { v["signature"] = std::string(84, 'A'); }),
       ProfileErrorKind::Corrupt},
      {"signature over other bytes",
       edited([&](Json& v) {
         // This signature has the right length and the right key but covers the receipt `{ }`
         // instead of `{}`, so only verification can tell it apart.
         v["signature"] = completion(p, kPricingJournalCompletionDomain, "{ }").signature;
       }),
       ProfileErrorKind::Binding},
  };
  for (const auto& k : cases) EXPECT_EQ(completion_read_kind(p, k.text), k.kind) << k.name;

  // Signed by a key that is not the installation's.
  const auto other = Ed25519KeyPair::from_seed(std::vector<std::uint8_t>(32, 9)).value();
  // Everything but the signature equals the accepted record, which leaves the key as the only
  // cause of the refusal.
  PricingCompleted foreign = c;
  foreign.signature = sign_pricing_completion(foreign, other).value();
  EXPECT_EQ(completion_read_kind(p, text_of(foreign)), ProfileErrorKind::Binding);
}

// One retirement, checked in every kind of row it can be stored in.
TEST(PricingCompletion, ChecksARetiredObservationAgainstItsRow) {
  const Pending original = pending("pricing_settle", "settle-1");
  const Pending recovery = pending("pricing_settlement_recover", "recover-1");
  // This observation is valid for both rows, since a row may be either the original request or the
  // recovery. Each case edits a copy of it.
  RetiredObservation o;
  o.original_request_id = "settle-1";
  o.original_intent = pending_request_digest(original).value();
  o.recovery_request_id = "recover-1";
  o.recovery_intent = pending_request_digest(recovery).value();
  o.observed_at = kObservedAt;
  // The smallest accepted age: a case below refuses 120 seconds, and the next test accepts
  // 1700000121 - 1700000000 = 121.
  o.retired_at = kObservedAt + kMinRetirementAge;

  struct Case {
    const char* name;
    Pending row;
    std::function<void(RetiredObservation&)> edit;
    bool accepted;
  };
  auto same = [](RetiredObservation&) {};
  const std::vector<Case> cases = {
      {"original row", original, same, true},
      {"recovery row", recovery, same, true},
      {"observed after unknown",
       pending("pricing_observed_after_unknown", "settle-1"),
       [](RetiredObservation& r) {
         // This row has a digest of its own, so the intent is taken from a row built with the same
         // arguments.
         r.original_intent =
             pending_request_digest(pending("pricing_observed_after_unknown", "settle-1")).value();
       },
       true},
      {"claim row", pending("pricing_claim", "settle-1"), same, false},
      {"retired 120 seconds after", original,
       [](RetiredObservation& r) { r.retired_at = r.observed_at + 120; }, false},
      {"retired before observed", original,
       [](RetiredObservation& r) { r.retired_at = r.observed_at - 1; }, false},
      {"observed at 0", pending("pricing_settle", "settle-1", std::string(kListingUpdateProtocol), 0),
       [](RetiredObservation& r) {
         // An age of 1000 seconds is long enough, and the payload time and intent both match this
         // row, so the zero time is the only thing left to refuse.
         r.observed_at = 0;
         r.retired_at = 1000;
         r.original_intent =
             pending_request_digest(pending("pricing_settle", "settle-1",
                                            std::string(kListingUpdateProtocol), 0))
                 .value();
       },
       false},
      {"one id for both, original row", original,
       [](RetiredObservation& r) { r.recovery_request_id = r.original_request_id; }, false},
      {"one id for both, recovery row", recovery,
       [](RetiredObservation& r) { r.original_request_id = r.recovery_request_id; }, false},
      {"original row, recovery's intent", original,
       [](RetiredObservation& r) { r.original_intent = r.recovery_intent; }, false},
      {"recovery row, another id", recovery,
       [](RetiredObservation& r) { r.recovery_request_id = "recover-2"; }, false},
      {"payload observed at another time", original,
       [](RetiredObservation& r) {
         // Both times move by one second, which keeps the age unchanged; only the comparison with
         // the 1700000000 in the row's payload can fail.
         r.observed_at += 1;
         r.retired_at += 1;
       },
       false},
      {"payload observed at as text",
       pending("pricing_settle", "settle-1", std::string(kListingUpdateProtocol), "1700000000"),
       [](RetiredObservation& r) {
         // The intent matches the row with the text time, so the refusal rests on the payload's
         // time not being a number.
         r.original_intent =
             pending_request_digest(pending("pricing_settle", "settle-1",
                                            std::string(kListingUpdateProtocol), "1700000000"))
                 .value();
       },
       false},
      {"not a listing update", pending("pricing_settle", "settle-1", std::nullopt),
       [](RetiredObservation& r) {
         // The intent is again that of the row itself, which leaves the absent protocol as the
         // reason for refusal.
         r.original_intent =
             pending_request_digest(pending("pricing_settle", "settle-1", std::nullopt)).value();
       },
       false},
  };
  for (const auto& c : cases) {
    RetiredObservation changed = o;
    c.edit(changed);
    // The completion is derived from the case's own row and signed after the edit, so its id,
    // intent and signature hold and only the receipt can be at fault.
    const PricingCompleted record = completion(c.row, kExpiredListingObservationDomain,
                                               write_retired_observation_text(changed).value());
    auto read = read_pricing_completion(c.row, testing::installation_verifier(), text_of(record));
    // Stops at the first mismatch, because the check below may read the error only when there is
    // one.
    ASSERT_EQ(read.ok(), c.accepted) << c.name;
    if (!read) {
      EXPECT_EQ(read.error().kind, ProfileErrorKind::Binding) << c.name;
    }
  }
}

// The outer completion is well formed here and only the receipt inside it is malformed, which the
// reader reports as Binding and not as Corrupt.
TEST(PricingCompletion, AReceiptThatIsNoRetiredObservationIsABindingFault) {
  const Pending row = pending("pricing_settle", "settle-1");
  // Spelled out by hand so that the edits below can find exact text. The recovery intent is just
  // "i" and still passes at the end, because for an original row only the original's intent is
  // compared.
  const std::string good =
      R"({"original_request_id":"settle-1","original_intent":")" +
      pending_request_digest(row).value() +
      R"(","recovery_request_id":"recover-1","recovery_intent":"i","observed_at":1700000000,"retired_at":1700000121})";
  // Shows that the unedited receipt parses, so the failures below come from the edits.
  ASSERT_TRUE(read_retired_observation(good));
  // Replaces the first match in a copy. The searched text must occur in the receipt, or `replace`
  // throws for a position out of range.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string t = good;
    return t.replace(t.find(from), from.size(), to);
  };
  // `1700000000.0` and `17e8` equal the accepted number in value, but a time must be spelled as a
  // plain integer. The other entries change a type, a name, the set of members or what surrounds
  // the object.
  const std::vector<std::string> receipts = {
      replaced("1700000000", "1700000000.0"),
      replaced("1700000000", "17e8"),
      replaced("1700000000", "\"1700000000\""),
      replaced("\"retired_at\"", "\"retired\""),
      replaced(",\"retired_at\":1700000121", ""),
      replaced("}", ",\"extra\":1}"),
      good + "x",
      "[]",
  };
  for (const auto& receipt : receipts) {
    EXPECT_FALSE(read_retired_observation(receipt)) << receipt;
    const PricingCompleted record = completion(row, kExpiredListingObservationDomain, receipt);
    EXPECT_EQ(completion_read_kind(row, text_of(record)), ProfileErrorKind::Binding) << receipt;
  }
  // The same path accepts the unedited receipt, so the refusals in the loop are not caused by the
  // row or the signing.
  const PricingCompleted record = completion(row, kExpiredListingObservationDomain, good);
  EXPECT_EQ(completion_read_kind(row, text_of(record)), ProfileErrorKind::Missing);
}

}  // namespace
}  // namespace bw
