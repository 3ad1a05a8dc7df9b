/*
 * Checks the mapping between execution phases, their column names and their index numbers in both
 * directions. Names are parsed and compared with a fixed table, then the indexes are walked from 0
 * upward and sent through the name and back. The near misses in the table and the first index past
 * the end must be refused with a Binding error.
 */
#include "profile/price_journal/entries/execution_phase.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

TEST(ExecutionPhase, ColumnNamesParseExactly) {
  struct Case {
    const char* name;
    int phase;  // -1: Binding
  };
  // The nine names stand out of order, so each pairing is checked on its own number. The refused
  // ones differ by case, a missing letter or a trailing space.
  const Case cases[] = {
      {"prepared", 0},        {"readback", 6},       {"terminal", 8},
      {"settlement", 7},      {"server_claim", 3},   {"claim_started", 2},
      {"write_outcome", 5},   {"provider_claim", 4}, {"armed", 1},
      {"Prepared", -1},       {"arme", -1},          {"terminal ", -1},
      {"", -1},               {"PREPARED", -1},
  };
  for (const auto& c : cases) {
    auto phase = parse_execution_phase(c.name);
    if (c.phase < 0) {
      ASSERT_FALSE(phase.ok()) << c.name;
      EXPECT_EQ(phase.error().kind, ProfileErrorKind::Binding);
    } else {
      ASSERT_TRUE(phase.ok()) << c.name;
      EXPECT_EQ(phase_index(*phase), static_cast<std::size_t>(c.phase));
      EXPECT_EQ(execution_phase_name(*phase), c.name);
    }
  }
  // A name with an embedded NUL differs from "armed" in length.
  EXPECT_FALSE(parse_execution_phase(std::string_view("armed\0", 6)).ok());
}

TEST(ExecutionPhase, NumbersMapToTheFixedColumns) {
  for (std::size_t i = 0; i < kExecutionPhaseCount; ++i) {
    auto phase = execution_phase_at(i);
    ASSERT_TRUE(phase.ok());
    auto back = parse_execution_phase(execution_phase_name(*phase));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(phase_index(*back), i);
  }
  auto beyond = execution_phase_at(kExecutionPhaseCount);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().kind, ProfileErrorKind::Binding);
}

}  // namespace
}  // namespace bw
