/*
 * Feeds accepted and refused values to the parsers and predicates for automation rows, including
 * the lengths on either side of each tested limit. Text that a parser refuses is reported as
 * Corrupt, while a document that fails its size or digest check is reported as Binding. Only the
 * scope member test needs a database, so it alone runs on the AutomationDb fixture.
 */
#include "profile/automation/tables/automation_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/sha.h"
#include "profile/documents/pricing_currency.h"
#include "profile/tests/automation/tables/automation_test_db.h"

namespace bw {
namespace {

using automation_test::AutomationDb;
using automation_test::error_of;
using automation_test::exec_sql;

TEST(AutomationRecords, StoredCurrencyTextsAreExact) {
  // Matching is exact: another case, a trailing space and empty text are refused. USD is refused
  // too, as it is not among the stored currencies.
  const std::pair<const char*, std::optional<PricingCurrency>> cases[] = {
      {"BTC", PricingCurrency::BTC}, {"LTC", PricingCurrency::LTC},  {"ETH", PricingCurrency::ETH},
      {"DOGE", PricingCurrency::DOGE}, {"BCH", PricingCurrency::BCH}, {"btc", std::nullopt},
      {"BTC ", std::nullopt},        {"", std::nullopt},             {"USD", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = parse_stored_currency(text);
    if (expected) {
      ASSERT_TRUE(parsed.ok()) << text;
      EXPECT_EQ(*parsed, *expected);
      // Rendering the parsed value must give the same text, so the parser and the writer cannot
      // drift apart.
      EXPECT_EQ(pricing_currency_text(*parsed), text);
    } else {
      EXPECT_EQ(error_of(parsed), ProfileErrorKind::Corrupt) << '"' << text << '"';
    }
  }
}

TEST(AutomationRecords, OutcomeTextsRoundTripAndRefuseOthers) {
  for (auto outcome : {ResultOutcome::Applied, ResultOutcome::NotSent, ResultOutcome::Held,
                       ResultOutcome::Reconciled, ResultOutcome::Failed}) {
    EXPECT_EQ(*parse_result_outcome_text(result_outcome_text(outcome)), outcome);
  }
  for (auto outcome : {CycleOutcome::Applied, CycleOutcome::Held, CycleOutcome::Cancelled,
                       CycleOutcome::Reconciled, CycleOutcome::Failed}) {
    EXPECT_EQ(*parse_cycle_outcome(cycle_outcome_text(outcome)), outcome);
  }
  EXPECT_EQ(review_attempt_outcome_text(ReviewAttemptOutcome::TransientFailure), "transient_failure");
  // The two outcome sets overlap but differ: NotSent is listed with the results and Cancelled with
  // the cycles. Each parser must therefore refuse a word that belongs to the other set.
  EXPECT_EQ(error_of(parse_result_outcome_text("cancelled")), ProfileErrorKind::Corrupt);
  EXPECT_EQ(error_of(parse_cycle_outcome("not_sent")), ProfileErrorKind::Corrupt);
}

TEST(AutomationRecords, ValueForms) {
  // Opaque ids run from 1 to 128 characters, and a dot is refused.
  EXPECT_TRUE(is_automation_opaque_id("a"));
  EXPECT_TRUE(is_automation_opaque_id(std::string(128, 'Z')));
  EXPECT_FALSE(is_automation_opaque_id(std::string(129, 'Z')));
  EXPECT_FALSE(is_automation_opaque_id("a.b"));
  EXPECT_FALSE(is_automation_opaque_id(""));
  // Permit request ids need at least 16 characters; 15 are too few.
  EXPECT_TRUE(is_permit_request_id(std::string(16, '-')));
  EXPECT_FALSE(is_permit_request_id(std::string(15, '-')));
  EXPECT_TRUE(is_automation_digest(std::string(64, 'f')));
  EXPECT_FALSE(is_automation_digest(std::string(64, 'F')));
  EXPECT_FALSE(is_automation_digest(std::string(63, 'f')));
  // Codes are lower case and may hold digits, underscores and dashes; 65 characters are too many.
  EXPECT_TRUE(is_automation_code("held_by-owner1"));
  EXPECT_FALSE(is_automation_code("Held"));
  EXPECT_FALSE(is_automation_code(std::string(65, 'a')));
  EXPECT_FALSE(is_automation_code(""));
  EXPECT_TRUE(is_automation_time(1));
  EXPECT_FALSE(is_automation_time(0));
}

TEST(AutomationRecords, DigestedDocumentLimits) {
  const std::vector<std::uint8_t> largest(kMaxDigestedDocumentBytes, 0x41);
  // This document gets its own correct digest below, so its size is the only thing wrong with it.
  const std::vector<std::uint8_t> too_large(kMaxDigestedDocumentBytes + 1, 0x41);
  const auto digest_of = [](const std::vector<std::uint8_t>& bytes) {
    return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  std::string upper = digest_of(largest);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    DigestedDocument document;
    bool valid;
  };
  // Each refused case breaks one rule. The empty document carries the right digest of empty text,
  // so it is refused for being empty and not for a mismatch.
  const Case cases[] = {
      {"the largest document", {largest, digest_of(largest)}, true},
      {"one byte more", {too_large, digest_of(too_large)}, false},
      {"empty", {{}, sha256_hex("")}, false},
      {"digest in upper case", {largest, upper}, false},
      {"another document's digest", {{0x42}, digest_of(largest)}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(check_digested_document(c.document)),
              c.valid ? std::nullopt : std::optional{ProfileErrorKind::Binding})
        << c.what;
  }
}

TEST_F(AutomationDb, ScopeMemberExistsChecksTheRigIdFirst) {
  const std::string policy(64, 'a');
  // No policy row is stored here, so the answers rest on the member rows alone.
  exec_sql(db_, "INSERT INTO bw_native_automation_scope_members VALUES('" + policy + "',0,'7',7),('" + policy +
                    "',1,'10',10)");
  // "07" and "+7" would both convert to the stored rig 7, so the text form has to be refused
  // before any lookup by number.
  EXPECT_EQ(error_of(scope_member_exists(db_, policy, "07")), ProfileErrorKind::Corrupt);
  EXPECT_EQ(error_of(scope_member_exists(db_, policy, "+7")), ProfileErrorKind::Corrupt);
  EXPECT_EQ(*scope_member_exists(db_, policy, "7"), true);
  EXPECT_EQ(*scope_member_exists(db_, policy, "10"), true);
  EXPECT_EQ(*scope_member_exists(db_, policy, "8"), false);
  EXPECT_EQ(*scope_member_exists(db_, std::string(64, 'b'), "7"), false);
  // This is the largest unsigned 64-bit value, beyond SQLite's signed integers. It is a valid rig
  // id that cannot be stored, so the answer is false and not an error.
  EXPECT_EQ(*scope_member_exists(db_, policy, "18446744073709551615"), false);
}

}  // namespace
}  // namespace bw
