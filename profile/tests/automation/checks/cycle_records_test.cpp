/*
 * Checks which identifiers, digests, times and outcome texts the cycle record constructors and
 * parsers accept, without a database. Tables of inputs sit on both sides of each limit, and most
 * refused inputs differ from an accepted one in a single field, so a failure points at one rule.
 * The forms for cycles and for results are tested side by side because their outcome words and
 * time limits differ.
 */
#include "profile/automation/checks/cycle_records.h"

#include <gtest/gtest.h>

#include <string>

namespace bw {
namespace {

TEST(CycleRecords, ResultIdentifierForms) {
  // Sixteen characters is the shortest permit accepted; the cases below try 15 and 129 as the
  // nearest refused lengths.
  const std::string permit(16, 'p');
  struct Case {
    std::string cycle_id, rig_id, execution_id, permit_id;
    std::int64_t bound_at;
    bool valid;
  };
  // Cycle and execution identifiers take 1 to 128 characters, and a dot is refused where hyphen
  // and underscore pass. The execution and permit identifiers must not be equal. A rig is a
  // canonical decimal from 1 to 2^64-1, so 18446744073709551615 passes and the next number does
  // not, nor do 0, 01 and +1. The binding time must be at least 1.
  const Case cases[] = {
      {"c", "1", "e", permit, 1, true},
      {std::string(128, 'c'), "18446744073709551615", std::string(128, 'e'), std::string(128, 'p'), 1, true},
      {"c-_9Z", "42", "E-_0z", permit, 100, true},
      {"", "1", "e", permit, 1, false},
      {std::string(129, 'c'), "1", "e", permit, 1, false},
      {"c", "1", "", permit, 1, false},
      {"c", "1", std::string(129, 'e'), permit, 1, false},
      {"c", "1", "e", std::string(15, 'p'), 1, false},
      {"c", "1", "e", std::string(129, 'p'), 1, false},
      {"c", "1", "e.1", permit, 1, false},
      {"c", "1", "e", permit + ".", 1, false},
      {"c", "1", permit, permit, 1, false},
      {"c", "1", "e", permit, 0, false},
      {"c", "1", "e", permit, -1, false},
      {"c", "0", "e", permit, 1, false},
      {"c", "01", "e", permit, 1, false},
      {"c", "+1", "e", permit, 1, false},
      {"c", "18446744073709551616", "e", permit, 1, false},
  };
  for (const Case& c : cases) {
    auto binding = new_automation_result_binding(c.cycle_id, c.rig_id, c.execution_id, c.permit_id, c.bound_at,
                                                 PricingCurrency::BCH);
    EXPECT_EQ(binding.ok(), c.valid) << c.cycle_id << " " << c.rig_id << " " << c.execution_id << " " << c.permit_id;
    // A refused binding holds no value, so the loop moves on before the dereferences below.
    if (!binding) {
      EXPECT_EQ(binding.error().kind, ProfileErrorKind::Corrupt);
      continue;
    }
    EXPECT_EQ(binding->currency, PricingCurrency::BCH);
    // What the constructor accepts must also pass the separate validation of the identifiers.
    EXPECT_TRUE(validate_automation_result_ids(*binding).ok());
  }
}

TEST(CycleRecords, StartTerminalAndResolutionForms) {
  const std::string digest(64, 'a');
  // The two numbers after the digests may be negative, but the last argument must be positive: 1
  // passes and 0 does not. Digests are 64 characters in lower case.
  EXPECT_TRUE(new_cycle_reference("cycle-1", digest, digest, -5, -7, 1).ok());
  EXPECT_FALSE(new_cycle_reference("cycle 1", digest, digest, 0, 0, 1).ok());
  EXPECT_FALSE(new_cycle_reference("cycle-1", std::string(64, 'A'), digest, 0, 0, 1).ok());
  EXPECT_FALSE(new_cycle_reference("cycle-1", digest, digest.substr(1), 0, 0, 1).ok());
  EXPECT_FALSE(new_cycle_reference("cycle-1", digest, digest, 0, 0, 0).ok());

  // The match is exact, so a capital or a trailing space is refused. The word not_sent is an
  // outcome of a result, not of a cycle.
  const std::pair<const char*, std::optional<CycleOutcome>> outcomes[] = {
      {"applied", CycleOutcome::Applied}, {"held", CycleOutcome::Held},
      {"cancelled", CycleOutcome::Cancelled}, {"reconciled", CycleOutcome::Reconciled},
      {"failed", CycleOutcome::Failed}, {"not_sent", std::nullopt},
      {"Failed", std::nullopt}, {"failed ", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, expected] : outcomes) {
    auto terminal = parse_cycle_terminal(text, 0, "Any Detail");
    // The assertion ends the test on a mismatch, so `*expected` is not read when it is empty.
    ASSERT_EQ(terminal.ok(), expected.has_value()) << text;
    if (terminal) {
      EXPECT_EQ(*terminal, (CycleTerminal{*expected, 0, "Any Detail"}));
    }
  }

  // Results take the reverse of the cycle rules in two places: not_sent is accepted and cancelled
  // refused, and a time of 0, valid for a cycle's end, is refused here.
  auto resolution = parse_result_outcome("not_sent", 9, digest);
  ASSERT_TRUE(resolution.ok());
  EXPECT_EQ(resolution->outcome, ResultOutcome::NotSent);
  EXPECT_EQ(resolution->resolved_at, 9);
  EXPECT_FALSE(parse_result_outcome("cancelled", 9, digest).ok());
  EXPECT_FALSE(parse_result_outcome("applied", 0, digest).ok());
  EXPECT_FALSE(parse_result_outcome("applied", 9, std::string(64, 'F')).ok());
  EXPECT_FALSE(new_digest_reference(ResultOutcome::Held, 9, digest + "0").ok());
}

}  // namespace
}  // namespace bw
