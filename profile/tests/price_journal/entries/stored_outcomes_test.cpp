#include "profile/price_journal/entries/stored_outcomes.h"

#include <gtest/gtest.h>

#include "core/json/strict_json.h"

namespace bw {
namespace {

enum class Reader { Write, Listing, Evidence };

// The stored form written again from what was read, or nothing when refused.
std::optional<std::string> reread(Reader reader, const std::string& text) {
  auto tree = parse_strict_json(text);  // a fraction fails here already
  if (!tree) return std::nullopt;
  CompactWriter w;
  if (reader == Reader::Write) {
    auto outcome = read_stored_write_outcome(*tree);
    if (!outcome) return std::nullopt;
    write_stored_write_outcome(w, *outcome);
  } else if (reader == Reader::Listing) {
    auto outcome = read_stored_listing_outcome(*tree);
    if (!outcome) return std::nullopt;
    write_stored_listing_outcome(w, *outcome);
  } else {
    auto evidence = read_listing_attempt_evidence(*tree);
    if (!evidence) return std::nullopt;
    write_listing_attempt_evidence(w, *evidence);
  }
  return w.take_plain();
}

TEST(StoredOutcome, ReadAndWrittenAgain) {
  struct Case {
    Reader reader;
    std::string text;
    std::optional<std::string> rewritten;  // nothing: refused
  };
  const std::string digest(64, 'a');
  const Case cases[] = {
      // Write outcomes.
      {Reader::Write, R"({"kind":"accepted"})", R"({"kind":"accepted"})"},
      {Reader::Write, R"({"kind":"rejected"})", std::nullopt},  // missing status
      {Reader::Write, R"({"kind":"rejected","status":65535})", R"({"kind":"rejected","status":65535})"},
      {Reader::Write, R"({"kind":"rejected","status":65536})", std::nullopt},
      {Reader::Write, R"({"kind":"rejected","status":-1})", std::nullopt},
      {Reader::Write, R"({"kind":"rejected","status":"409"})", std::nullopt},
      {Reader::Write, R"({"status":409,"kind":"rejected"})", R"({"kind":"rejected","status":409})"},
      {Reader::Write, R"({"kind":"ambiguous","reason":"timeout","retry_after_seconds":0})",
       R"({"kind":"ambiguous","reason":"timeout","retry_after_seconds":0})"},
      {Reader::Write, R"({"kind":"ambiguous","retry_after_seconds":0})", std::nullopt},
      {Reader::Write, R"({"kind":"ambiguous","reason":"timeout"})", std::nullopt},
      {Reader::Write, R"({"kind":"ambiguous","reason":"Timeout","retry_after_seconds":0})", std::nullopt},
      {Reader::Write, R"({"kind":"ambiguous","reason":3,"retry_after_seconds":0})", std::nullopt},
      {Reader::Write, R"({"kind":"ambiguous","reason":"interrupted","retry_after_seconds":18446744073709551615})",
       R"({"kind":"ambiguous","reason":"interrupted","retry_after_seconds":18446744073709551615})"},
      {Reader::Write, R"({"kind":"Accepted"})", std::nullopt},
      {Reader::Write, R"({"kind":0})", std::nullopt},
      {Reader::Write, R"({"status":409})", std::nullopt},
      {Reader::Write, R"(null)", std::nullopt},
      {Reader::Write, R"(["accepted"])", std::nullopt},
      // Members that are not the variant's are skipped and dropped on rewrite.
      {Reader::Write, R"({"kind":"accepted","status":"whatever"})", R"({"kind":"accepted"})"},
      {Reader::Write, R"({"kind":"rejected","status":409,"note":[1,{"a":null}]})",
       R"({"kind":"rejected","status":409})"},
      // Listing outcomes.
      {Reader::Listing, R"({"kind":"rejected"})", R"({"kind":"rejected"})"},
      {Reader::Listing, R"({"kind":"rejected","status":409})", R"({"kind":"rejected"})"},
      {Reader::Listing, R"({"kind":"unknown","x":1,"y":{"z":[]}})", R"({"kind":"unknown"})"},
      {Reader::Listing, R"({"kind":"authentication"})", R"({"kind":"authentication"})"},
      {Reader::Listing, R"({"kind":"submitted","response_digest":""})",
       R"({"kind":"submitted","response_digest":""})"},
      {Reader::Listing, R"({"kind":"submitted"})", std::nullopt},
      {Reader::Listing, R"({"kind":"submitted","response_digest":null})", std::nullopt},
      {Reader::Listing, R"({"kind":"rate_limited","retry_after_seconds":30,"extra":true})",
       R"({"kind":"rate_limited","retry_after_seconds":30})"},
      {Reader::Listing, R"({"kind":"rate_limited","retry_after_seconds":1.5})", std::nullopt},
      {Reader::Listing, R"({"kind":"not_sent","reason":"invalid_authority"})",
       R"({"kind":"not_sent","reason":"invalid_authority"})"},
      {Reader::Listing, R"({"kind":"not_sent","reason":"expired_authority"})", std::nullopt},
      {Reader::Listing,
       R"({"evidence_digest":")" + digest +
           R"(","evidence":{"returned_at":5,"provider_status":404,"outcome_kind":"rejected"},"kind":"attempt_not_applied"})",
       // kind last, evidence members in another order: written back in declaration order
       R"({"kind":"attempt_not_applied","evidence":{"outcome_kind":"rejected","provider_status":404,"response_digest":null,"returned_at":5},"evidence_digest":")" +
           digest + R"("})"},
      {Reader::Listing, R"({"kind":"attempt_not_applied","evidence_digest":"d"})", std::nullopt},
      {Reader::Listing, R"({"kind":"attempt_not_applied","evidence":null,"evidence_digest":"d"})",
       std::nullopt},
      {Reader::Listing, R"({"kind":"Unknown"})", std::nullopt},
      // Evidence: the rule on kind, status and digest is not the reader's.
      {Reader::Evidence, R"({"outcome_kind":"authentication","provider_status":200,"response_digest":"x","returned_at":0})",
       R"({"outcome_kind":"authentication","provider_status":200,"response_digest":"x","returned_at":0})"},
      {Reader::Evidence, R"({"returned_at":1,"provider_status":401,"outcome_kind":"authentication"})",
       R"({"outcome_kind":"authentication","provider_status":401,"response_digest":null,"returned_at":1})"},
      {Reader::Evidence, R"({"outcome_kind":"rejected","provider_status":409,"response_digest":null,"returned_at":1,"extra":null})",
       std::nullopt},
      {Reader::Evidence, R"({"outcome_kind":"rejected","provider_status":409,"returned_at":-1})", std::nullopt},
      {Reader::Evidence, R"({"outcome_kind":"rejected","returned_at":1})", std::nullopt},
      {Reader::Evidence, R"({"outcome_kind":"refused","provider_status":409,"returned_at":1})", std::nullopt},
      {Reader::Evidence, R"({"outcome_kind":"rejected","provider_status":409,"response_digest":7,"returned_at":1})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto again = reread(c.reader, c.text);
    if (!c.rewritten) {
      EXPECT_FALSE(again.has_value()) << c.text;
    } else {
      ASSERT_TRUE(again.has_value()) << c.text;
      EXPECT_EQ(*again, c.rewritten) << c.text;
    }
  }
}

TEST(StoredOutcome, TheSameObjectReadsDifferentlyAsEachOutcome) {
  auto tree = parse_strict_json(R"({"kind":"rejected"})");
  ASSERT_TRUE(tree.has_value());
  EXPECT_FALSE(read_stored_write_outcome(*tree).has_value());
  auto listing = read_stored_listing_outcome(*tree);
  ASSERT_TRUE(listing.has_value());
  EXPECT_TRUE(std::holds_alternative<ListingRejected>(*listing));
}

TEST(StoredOutcome, SigningValuesHoldTheSameMembers) {
  ListingAttemptEvidence evidence;
  evidence.outcome_kind = AttemptOutcomeKind::Authentication;
  evidence.provider_status = 401;
  evidence.returned_at = 9;
  const StoredListingOutcome outcome = ListingAttemptNotApplied{evidence, "d"};
  CompactWriter w;
  write_stored_listing_outcome(w, outcome);
  auto stored = w.take_plain();
  ASSERT_TRUE(stored.has_value());
  auto tree = parse_strict_json(*stored);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(*tree, stored_listing_outcome_value(outcome));
  EXPECT_TRUE(stored_listing_outcome_value(outcome)["evidence"]["response_digest"].is_null());
  EXPECT_EQ(stored_write_outcome_value(RejectedWrite{409}),
            (Json{{"kind", "rejected"}, {"status", 409}}));
}

}  // namespace
}  // namespace bw
