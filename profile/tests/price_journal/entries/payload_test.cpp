/*
 * Pins the two written forms of a payload and the reader that takes them back. The stored form
 * keeps declaration order, and the signed form is the canonical JSON of the same values. Text is
 * read in two stages, a strict JSON parse and then the payload reader, and both must succeed. The
 * sample payloads stand in variant order, which lets a test use a position in the list as the
 * kind's index. The last test compares listing operations directly, without any text.
 */
#include "profile/price_journal/entries/payload.h"

#include <gtest/gtest.h>

#include "core/json/canonical_json.h"
#include "core/json/strict_json.h"
#include "profile/tests/price_journal/entries/payload_fixture.h"

namespace bw {
namespace {

using journal_test::all_payloads;

// An empty result can come from either stage: text that is not strict JSON, or a tree that is no
// valid payload.
std::optional<Payload> read_text(std::string_view text) {
  auto tree = parse_strict_json(text);
  if (!tree) return std::nullopt;
  return read_payload(*tree);
}

TEST(PricePayload, EveryVariantRoundTripsByteForByte) {
  const auto payloads = all_payloads();
  // The count ties the samples to the number of kinds, so a new variant without a sample stops the
  // test here.
  ASSERT_EQ(payloads.size(), kPayloadKindCount);
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const Payload& p = payloads[i];
    // The position must equal the variant's index, because the kind text below is looked up by
    // position. A sample out of order would otherwise be compared with the wrong tag.
    ASSERT_EQ(p.index(), i);
    auto stored = payload_json_text(p);
    ASSERT_TRUE(stored.has_value()) << i;
    // kind first, with the variant's tag.
    EXPECT_EQ(stored->rfind("{\"kind\":\"" + std::string(payload_kind_text(i)) + "\"", 0), 0U)
        << *stored;
    // Reading back is compared twice, as a value and as rewritten text. The second comparison
    // catches a reader that accepts a form the writer would not produce again.
    auto back = read_text(*stored);
    ASSERT_TRUE(back.has_value()) << *stored;
    EXPECT_EQ(*back, p) << i;
    EXPECT_EQ(payload_json_text(*back), stored);
    // Both written forms hold the same data.
    EXPECT_EQ(*parse_strict_json(*stored), payload_to_value(p)) << i;
  }
}

TEST(PricePayload, KindsAndTheirColumns) {
  // Indexed by payload kind. Several kinds share a column: 0 and 1 are both prepared, 4 and 5 both
  // server claims, and 12 to 15 all end an execution in the terminal column.
  const ExecutionPhase expected[] = {
      ExecutionPhase::Prepared,      ExecutionPhase::Prepared,      ExecutionPhase::Armed,
      ExecutionPhase::ClaimStarted,  ExecutionPhase::ServerClaim,   ExecutionPhase::ServerClaim,
      ExecutionPhase::ProviderClaim, ExecutionPhase::ProviderClaim, ExecutionPhase::WriteOutcome,
      ExecutionPhase::WriteOutcome,  ExecutionPhase::Readback,      ExecutionPhase::Settlement,
      ExecutionPhase::Terminal,      ExecutionPhase::Terminal,      ExecutionPhase::Terminal,
      ExecutionPhase::Terminal};
  for (std::size_t i = 0; i < kPayloadKindCount; ++i) {
    EXPECT_EQ(payload_phase(i), expected[i]) << i;
    // Text and index must undo each other for every kind, so two kinds cannot share a tag.
    EXPECT_EQ(payload_kind_index(payload_kind_text(i)), i);
  }
  EXPECT_FALSE(payload_kind_index("Terminal").has_value());
  EXPECT_FALSE(payload_kind_index("").has_value());
}

TEST(PricePayload, StoredAndSignedMemberOrders) {
  // The two bytes of {} are 123 and 125, which makes the byte array easy to follow in the expected
  // texts.
  const Payload claim = ClaimStartedPayload{ClaimRequestKind::Dispatch, to_journal_bytes("{}")};
  EXPECT_EQ(payload_json_text(claim),
            R"({"kind":"claim_started","request_kind":"dispatch","request":[123,125]})");
  // Canonical JSON sorts the member names, so request comes before request_kind here, while the
  // stored text has them the other way round. Changing either order changes bytes that are stored
  // or signed.
  EXPECT_EQ(canonical_json_bytes(payload_to_value(claim)).value(),
            R"({"kind":"claim_started","request":[123,125],"request_kind":"dispatch"})");
  const Payload not_sent = ClaimStartedPayload{ClaimRequestKind::NotSent, to_journal_bytes("{}")};
  EXPECT_EQ(payload_json_text(not_sent),
            R"({"kind":"claim_started","request_kind":"not_sent","request":[123,125]})");

  // An empty byte string is written as [] and is not left out, and the edge bytes 0 and 255 appear
  // as plain numbers.
  const Payload post = PostClaimNotSentPayload{{0, 255}, {}};
  EXPECT_EQ(payload_json_text(post), R"({"kind":"post_claim_not_sent","request":[0,255],"receipt":[]})");
  EXPECT_EQ(canonical_json_bytes(payload_to_value(post)).value(),
            R"({"kind":"post_claim_not_sent","receipt":[],"request":[0,255]})");
  // Read from either order, the same payload.
  EXPECT_EQ(read_text(R"({"receipt":[],"request":[0,255],"kind":"post_claim_not_sent"})"), post);

  // The outcome is written by its own name in snake case, beside a kind that stays terminal
  // whatever the outcome is.
  const Payload terminal = TerminalPayload{TerminalOutcome::AttemptedNotApplied, {7}};
  EXPECT_EQ(payload_json_text(terminal),
            R"({"kind":"terminal","outcome":"attempted_not_applied","receipt":[7]})");
  EXPECT_EQ(read_text(*payload_json_text(terminal)), terminal);
}

TEST(PricePayload, ListingPayloadWritesItsRecordsInPlace) {
  auto payloads = all_payloads();
  // The reference points into the list, so the edits below change the sample itself. Position 1 is
  // the listing variant, and std::get would throw if the order changed.
  auto& listing = std::get<PreparedListingV2Payload>(payloads[1]);
  listing.paid_rental_fingerprint_digest.reset();
  listing.before_snapshot = testing_listing::sample_snapshot();
  // The two bytes c3 a9 are one character beyond ASCII in UTF-8, used below to tell the stored
  // form from the signed one.
  listing.before_snapshot.algorithm = "scrypt-\xc3\xa9";
  const std::string stored = *payload_json_text(listing);
  // Declaration order, the digest of an absent fingerprint as null (never "").
  const char* order[] = {"\"kind\"",           "\"authority\"",       "\"authority_digest\"",
                         "\"operation\"",      "\"before_snapshot\"", "\"before_snapshot_digest\"",
                         "\"paid_rental_fingerprint_digest\":null", "\"item_digest\"",
                         "\"body_digest\"",    "\"key_hash\""};
  // Each search begins where the last one matched, so a member that moved ahead of its predecessor
  // is not found. The closing quote in each pattern keeps "authority" from matching
  // "authority_digest".
  std::size_t at = 0;
  for (const char* member : order) {
    const std::size_t found = stored.find(member, at);
    ASSERT_NE(found, std::string::npos) << member << " in " << stored;
    at = found;
  }
  // The operation and the snapshot are nested objects inside the payload text, not strings or byte
  // arrays. The operation opens with its own kind.
  EXPECT_NE(stored.find(R"("operation":{"kind":"price_only","unit":)"), std::string::npos);
  EXPECT_NE(stored.find(R"("currently_rented":false,"paid_rental":null})"), std::string::npos);
  // Beyond ASCII: raw UTF-8 stored, a \u escape signed, the same text read back.
  EXPECT_NE(stored.find("scrypt-\xc3\xa9"), std::string::npos);
  // The signed bytes hold the escape where the stored text holds the raw character. A signature
  // check must therefore rebuild the canonical form and cannot use the stored text as it stands.
  EXPECT_NE(canonical_json_bytes(payload_to_value(listing)).value().find("scrypt-\\u00e9"),
            std::string::npos);
  auto back = read_text(stored);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, Payload{listing});
  // The absent digest is null in the value tree as well, so the signed form carries the member
  // too.
  EXPECT_TRUE(payload_to_value(listing)["paid_rental_fingerprint_digest"].is_null());

  // Missing fingerprint digest reads as absent and is written back as null.
  Json tree = *parse_strict_json(stored);
  // Leaving the member out and writing null mean the same to the reader. The writer settles on
  // null, so text read without the member comes back with it.
  tree.erase("paid_rental_fingerprint_digest");
  auto without = read_payload(tree);
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(payload_json_text(*without), stored);
  // A snapshot without paid_rental reads as none and is written with null.
  tree["before_snapshot"].erase("paid_rental");
  // The tree now lacks both the fingerprint digest and the paid rental, and the rewritten text
  // still equals the original with its two nulls.
  EXPECT_EQ(payload_json_text(*read_payload(tree)), stored);
}

TEST(PricePayload, RefusedForms) {
  const std::string hex(64, 'a');
  // The valid listing text is the base for the three helpers below, which each replace or add one
  // member and leave the rest sound.
  const std::string listing = *payload_json_text(all_payloads()[1]);
  // The value is given as JSON text, so "null" sets a null and "7" a number; a string needs its
  // own quotes inside. A name that does not exist yet is added, which is how unknown members are
  // tested.
  auto listing_with = [&](const std::string& member, const std::string& value) {
    Json tree = *parse_strict_json(listing);
    tree[member] = Json::parse(value);
    return tree.dump();
  };
  auto snapshot_with = [&](const std::string& member, const std::string& value) {
    Json tree = *parse_strict_json(listing);
    tree["before_snapshot"][member] = Json::parse(value);
    return tree.dump();
  };
  // This edits the fingerprint inside the snapshot, so it relies on the sample being a rented one
  // with a paid_rental object.
  auto fingerprint_with = [&](const std::string& member, const std::string& value) {
    Json tree = *parse_strict_json(listing);
    tree["before_snapshot"]["paid_rental"][member] = Json::parse(value);
    return tree.dump();
  };
  struct Case {
    std::string text;
    // True means that both the strict parse and the payload reader accept the text.
    bool reads;
  };
  // The reader judges shape and type, not meaning: a nonce of 0 or an empty digest reads here,
  // although the entry checks refuse them in a provider claim. Bytes stop at 255, so 256 is
  // refused, and hours stop below 2^32, so 4294967296 is refused. The fingerprint's period is
  // accepted at exactly 86400, with refusals one second to either side. Unknown members are
  // refused, except inside an unknown write outcome, where the extra one passes.
  const Case cases[] = {
      // The tag.
      {R"({"request_kind":"dispatch","request":[]})", false},
      {R"({"kind":"Claim_started","request_kind":"dispatch","request":[]})", false},
      {R"({"kind":3,"request_kind":"dispatch","request":[]})", false},
      {R"(["claim_started","dispatch",[]])", false},
      {R"({"request":[],"request_kind":"dispatch","kind":"claim_started"})", true},
      // Members of claim_started.
      {R"({"kind":"claim_started"})", false},
      {R"({"kind":"claim_started","request_kind":"dispatch"})", false},
      {R"({"kind":"claim_started","request_kind":"Dispatch","request":[]})", false},
      {R"({"kind":"claim_started","request_kind":null,"request":[]})", false},
      // Byte strings.
      {R"({"kind":"settlement","settlement":[]})", true},
      {R"({"kind":"settlement","settlement":[0,255]})", true},
      {R"({"kind":"settlement","settlement":[256]})", false},
      {R"({"kind":"settlement","settlement":[-1]})", false},
      {R"({"kind":"settlement","settlement":["65"]})", false},
      {R"({"kind":"settlement","settlement":"e30"})", false},
      {R"({"kind":"settlement","settlement":null})", false},
      {R"({"kind":"settlement","settlement":[[1]]})", false},
      {R"({"kind":"settlement","settlement":"{\"outcome\":\"settled\"}"})", false},
      // An unknown member: the reply's claim_id is not the payload's.
      {R"({"kind":"server_claim","claim":[1],"claim_id":"c"})", false},
      {R"({"kind":"server_claim"})", false},
      // Numbers: unsigned 64-bit only.
      {R"({"kind":"listing_v2_provider_claim","reservation_id":"r","provider_nonce":18446744073709551615,"authority_digest":"","body_digest":"b"})", true},
      {R"({"kind":"listing_v2_provider_claim","reservation_id":"r","provider_nonce":0,"authority_digest":"","body_digest":"b"})", true},
      {R"({"kind":"listing_v2_provider_claim","reservation_id":"r","provider_nonce":"7","authority_digest":"a","body_digest":"b"})", false},
      {R"({"kind":"listing_v2_provider_claim","reservation_id":"r","provider_nonce":-7,"authority_digest":"a","body_digest":"b"})", false},
      {R"({"kind":"listing_v2_provider_claim","reservation_id":"r","provider_nonce":7,"authority_digest":"a"})", false},
      // Readback ids are not checked here (the replay does).
      {R"({"kind":"readback","reconciliation_id":")" + std::string(129, 'x') + R"("})", true},
      {R"({"kind":"readback","reconciliation_id":5})", false},
      // Terminal outcomes.
      {R"({"kind":"terminal","outcome":"settled","receipt":[]})", true},
      {R"({"kind":"terminal","outcome":"Settled","receipt":[]})", false},
      {R"({"kind":"terminal","outcome":"settled"})", false},
      // Armed.
      {R"({"kind":"armed","final_guard_digest":"a","observation_id":"o","semantic_digest":"s","observed_at":1,"evidence_until":2})", true},
      {R"({"kind":"armed","final_guard_digest":"a","observation_id":"o","semantic_digest":"s","observed_at":"1","evidence_until":2})", false},
      {R"({"kind":"armed","final_guard_digest":"a","observation_id":"o","semantic_digest":"s","observed_at":1,"evidence_until":2,"x":1})", false},
      // Write outcomes through their own reader.
      {R"({"kind":"listing_v2_write_outcome","outcome":{"kind":"unknown","extra":1}})", true},
      {R"({"kind":"listing_v2_write_outcome","outcome":{"kind":"accepted"}})", false},
      {R"({"kind":"write_outcome","outcome":{"kind":"accepted"}})", true},
      {R"({"kind":"write_outcome","outcome":null})", false},
      // The listing payload and its records.
      {listing, true},
      {listing_with("authority", "[1.5]"), false},
      {listing_with("authority", "[]"), true},
      {listing_with("paid_rental_fingerprint_digest", "null"), true},
      {listing_with("paid_rental_fingerprint_digest", "7"), false},
      {listing_with("key_hash", "null"), false},
      {listing_with("before_snapshot", "null"), false},
      {listing_with("operation", R"({"unit":"th","currency":"BTC","price":"1"})"), false},
      {listing_with("operation", R"({"kind":"Price_only","unit":"th","currency":"BTC","price":"1"})"), false},
      {listing_with("operation", R"({"kind":"price_only","unit":"th","currency":"BTC","price":"1","changes":{}})"), false},
      {listing_with("operation", R"({"kind":"listing_settings","changes":{}})"), true},
      {listing_with("operation", R"({"kind":"listing_settings","changes":{"min_hours":null}})"), true},
      {listing_with("operation", R"({"kind":"listing_settings","changes":{"min_hours":4294967296}})"), false},
      {listing_with("operation", R"({"kind":"combined","unit":"th","currency":"BTC","price":"1","changes":{"extensions":true}})"), true},
      {listing_with("operation", R"({"kind":"price_only","unit":"th","currency":"BTC","price":1})"), false},
      {snapshot_with("min_hours", "4294967296"), false},
      {snapshot_with("min_hours", "null"), false},
      {snapshot_with("autoprice", "1"), false},
      {snapshot_with("extra", "1"), false},
      {fingerprint_with("period_seconds", "86399"), false},
      {fingerprint_with("period_seconds", "86401"), false},
      {fingerprint_with("period_seconds", "\"86400\""), false},
      {fingerprint_with("period_seconds", "86400"), true},
      {fingerprint_with("paid_amount", "0.5"), false},
  };
  for (const auto& c : cases) {
    auto tree = parse_strict_json(c.text);
    // The parse result is tested first, so the tree is not dereferenced when the text was refused.
    // A false result does not tell which stage refused.
    const bool reads = tree.has_value() && read_payload(*tree).has_value();
    EXPECT_EQ(reads, c.reads) << c.text;
  }
}

TEST(PricePayload, ListingOperationEquality) {
  ListingOperation a = testing_listing::price_operation("0.00015");
  // A clone must equal its source before the price is changed, which shows that the later
  // difference comes from the price alone.
  ListingOperation b = clone_listing_operation(a);
  EXPECT_TRUE(listing_operations_equal(a, b));
  b.price = "0.00016";
  EXPECT_FALSE(listing_operations_equal(a, b));

  ListingOperation s1 = testing_listing::settings_operation();
  ListingOperation s2 = clone_listing_operation(s1);
  EXPECT_TRUE(listing_operations_equal(s1, s2));
  // The number is cleared on both sides, so this pair checks that two absent values match while
  // the other settings stay equal.
  s2.changes.max_hours.reset();
  s1.changes.max_hours.reset();
  EXPECT_TRUE(listing_operations_equal(s1, s2));  // two absent numbers are equal
  s2.changes.max_hours = 10;
  EXPECT_FALSE(listing_operations_equal(s1, s2));  // absent against present
  // Starting again from a copy of s1 removes the maximum hours set above, so only the extensions
  // setting can differ next.
  s2 = s1;
  // When s1 has a value, s2 gets its opposite. When s1 has none, this line sets true and the next
  // changes it to false, so an absent setting is compared with an explicit false, which a
  // comparison using a default would wrongly treat as equal.
  s2.changes.extensions = !s1.changes.extensions.value_or(false);
  if (!s1.changes.extensions) s2.changes.extensions = false;
  EXPECT_FALSE(listing_operations_equal(s1, s2));
  // A different variant is never equal, whatever the members.
  ListingOperation combined = s1;
  // All members are copied from s1 and the kind alone differs, so the inequality must come from
  // the kind.
  combined.kind = ListingOperationKind::Combined;
  EXPECT_FALSE(listing_operations_equal(s1, combined));
}

}  // namespace
}  // namespace bw
