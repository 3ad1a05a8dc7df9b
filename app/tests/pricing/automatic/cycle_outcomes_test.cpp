// Closing automatic cycles on a real profile: the closing of each provider
// outcome with a bound and with a missing marker, the next due time, the
// latest-cycle gate and the history scan behind the target choice.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/pricing/review/tick_pricing_state.h"
#include "app/tests/pricing/automatic/automatic_fixture.h"

namespace bw {
namespace {

using automatic_test::is_invalid;
using automatic_test::kCadence;
using automatic_test::kNow;

// Signed, so that cycle times and offsets can be added and compared without mixing in an unsigned
// value.
constexpr auto kOutcomesStart = static_cast<std::int64_t>(kNow);

// Each test starts with automation on, due at kOutcomesStart, the history index installed and no
// cycle opened yet. Times in the tests are offsets from that start.
class CycleOutcomes : public automatic_test::AutomaticProfile {
 protected:
  void SetUp() override {
    AutomaticProfile::SetUp();
    turn_on(kOutcomesStart);
    install_index();
  }
};

// Runs every case on the same profile, so closed cycles pile up and each new one has to be later
// than the last. The closing is checked twice: by the sentence returned and by the row and head
// read back from storage.
TEST_F(CycleOutcomes, ProviderOutcomesCloseWithTheirCodesBoundOrUnbound) {
  struct Case {
    ResultOutcome member;
    bool marked;
    CycleOutcome outcome;
    std::optional<std::string> held;
    std::string detail;
    std::string_view sentence;
  };
  // A missing marker does not change the outcome the provider gave, only how it is recorded. The
  // detail becomes an integrity code, and NotSent and Failed swap their provider held code for
  // target_marker_integrity. Applied carries no held code either way.
  const std::vector<Case> cases{
      {ResultOutcome::Applied, true, CycleOutcome::Applied, std::nullopt, "cycle_applied", kAppliedSentence},
      {ResultOutcome::NotSent, true, CycleOutcome::Held, "provider_not_sent", "cycle_provider_not_sent",
       kNotSentSentence},
      {ResultOutcome::Reconciled, true, CycleOutcome::Reconciled, "provider_reconciled", "cycle_provider_reconciled",
       kReconciledSentence},
      {ResultOutcome::Failed, true, CycleOutcome::Failed, "provider_failed", "cycle_provider_failed", kFailedSentence},
      {ResultOutcome::Applied, false, CycleOutcome::Applied, std::nullopt, "cycle_integrity_unbound_applied",
       kAppliedSentence},
      {ResultOutcome::NotSent, false, CycleOutcome::Held, "target_marker_integrity",
       "cycle_integrity_unbound_not_sent", kNotSentSentence},
      {ResultOutcome::Failed, false, CycleOutcome::Failed, "target_marker_integrity",
       "cycle_integrity_unbound_failed", kFailedSentence},
  };
  std::int64_t at = kOutcomesStart;
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "cycle-" + std::to_string(n++);
    SCOPED_TRACE(id);
    // Each closing must be the newest, past the previous one's rest.
    at += 2 * kCadence;
    // The first unbound case opens at +9000 and closes at +9005, which rests every target until
    // +9905. The next case opens at +10800, clear of that rest.
    open_cycle(id, at, c.marked ? std::optional<std::size_t>(0) : std::nullopt);
    auto sentence = describe_cycle_outcome(handle(), id, at + 5, c.member, kCadence);
    ASSERT_TRUE(sentence.ok()) << static_cast<int>(sentence.error().kind);
    EXPECT_EQ(*sentence, c.sentence);
    const AutomationCycle closed = cycle(id);
    ASSERT_TRUE(closed.terminal);
    EXPECT_EQ(closed.terminal->outcome, c.outcome);
    EXPECT_EQ(closed.terminal->detail, c.detail);
    EXPECT_EQ(closed.held_code, c.held);
    EXPECT_FALSE(head().active_cycle_id);
    // A bound closing leaves the never-priced rig 9 due at once; an unbound
    // one rests every target for a full cadence.
    EXPECT_EQ(head().due_at, static_cast<std::uint64_t>(c.marked ? at + 5 : at + 5 + kCadence));
  }
}

// The gate's end is exclusive. A closing at +10 with a cadence of 900 blocks at +909 and lets a
// start through at +910.
TEST_F(CycleOutcomes, AnUnboundClosingHoldsTheNextStartForOneCadence) {
  open_cycle("cycle-u", kOutcomesStart, std::nullopt);
  ASSERT_TRUE(describe_cycle_outcome(handle(), "cycle-u", kOutcomesStart + 10, ResultOutcome::Applied, kCadence).ok());

  auto gate = check_latest_cycle_gate(handle(), kOutcomesStart + 10 + kCadence - 1);
  ASSERT_TRUE(gate.ok());
  EXPECT_TRUE(gate->blocked);
  EXPECT_EQ(gate->until, kOutcomesStart + 10 + kCadence);
  EXPECT_FALSE(check_latest_cycle_gate(handle(), kOutcomesStart + 10 + kCadence).value().blocked);
  // A clock before the newest closing cannot be trusted.
  EXPECT_TRUE(is_invalid(check_latest_cycle_gate(handle(), kOutcomesStart + 9).error()));

  // The account tick sees the same gate inside its own transaction.
  ASSERT_TRUE(reschedule_automation(handle(), generation(), revision(), kOutcomesStart, std::nullopt).ok());
  // The head has just been rescheduled to kOutcomesStart, so its own due time has passed at both
  // clock readings. Only the gate can account for the step turning from not due at +909 to due at
  // +910.
  worker_clock_.set_wall_seconds(kOutcomesStart + 10 + kCadence - 1);
  TickPricingInputs inputs{false, false, &worker_clock_};
  EXPECT_FALSE(read_tick_pricing_state(handle(), inputs).value().cycle_step_due);
  worker_clock_.set_wall_seconds(kOutcomesStart + 10 + kCadence);
  EXPECT_TRUE(read_tick_pricing_state(handle(), inputs).value().cycle_step_due);
}

TEST_F(CycleOutcomes, AnIntegrityCodeThatContradictsItsRowIsRefused) {
  // The failed variant with a held outcome, and a bound marker under an
  // integrity code: neither can come from the closings above.
  open_cycle("cycle-x", kOutcomesStart, std::nullopt);
  // close_cycle stores the mismatched pair and reports success; the contradiction is caught when
  // the history is read. The rows are therefore built with it directly and not through
  // describe_cycle_outcome.
  ASSERT_TRUE(close_cycle(handle(), "cycle-x", std::nullopt, CycleOutcome::Held, "cycle_integrity_unbound_failed",
                          kOutcomesStart + 1, std::nullopt)
                  .ok());
  // Asked one second after the closing, so the refusal cannot come from a clock that lies before
  // it.
  EXPECT_TRUE(is_invalid(check_latest_cycle_gate(handle(), kOutcomesStart + 2).error()));

  // Opened and closed after cycle-x, which makes this the newest row and the one the gate judges.
  // Here outcome and code agree, and the stored marker is what contradicts "unbound".
  open_cycle("cycle-y", kOutcomesStart + 5, 0);
  ASSERT_TRUE(close_cycle(handle(), "cycle-y", std::nullopt, CycleOutcome::Applied, "cycle_integrity_unbound_applied",
                          kOutcomesStart + 6, std::nullopt)
                  .ok());
  EXPECT_TRUE(is_invalid(check_latest_cycle_gate(handle(), kOutcomesStart + 7).error()));
  EXPECT_TRUE(is_invalid(scan_recent_history(handle(), kOutcomesStart + 7, kCadence).error()));
}

TEST_F(CycleOutcomes, TurnedOffHeadIsNotRescheduled) {
  // A closing before the cycle started is refused before anything is written.
  open_cycle("cycle-early", kOutcomesStart + 10, 0);
  // The cycle starts at +10 and this closing says +9. The refusal leaves no terminal record, so
  // the same cycle can still be closed below.
  EXPECT_TRUE(is_invalid(close_cycle_and_schedule(handle(), "cycle-early", std::nullopt, CycleOutcome::Applied,
                                                  kDetailApplied, kOutcomesStart + 9, kCadence)
                             .error()));
  EXPECT_FALSE(cycle("cycle-early").terminal);

  ASSERT_TRUE(stop_automation(handle(), generation(), revision()).ok());
  // Taken after the stop, so the comparison at the end shows the effect of the closing alone.
  const auto due_before = head().due_at;
  // Stopping leaves the open cycle in place, and it can still be closed. The closing is recorded
  // in full, but the head's due time stays put, although a cadence is passed and an enabled head
  // would be moved.
  ASSERT_TRUE(close_cycle_and_schedule(handle(), "cycle-early", kHeldAutomationStopped, CycleOutcome::Cancelled,
                                       kDetailCancelled, kOutcomesStart + 13, kCadence)
                  .ok());
  EXPECT_EQ(cycle("cycle-early").held_code, std::string(kHeldAutomationStopped));
  EXPECT_EQ(cycle("cycle-early").terminal->detail, kDetailCancelled);
  EXPECT_EQ(head().due_at, due_before);
}

TEST_F(CycleOutcomes, HistoryScanFindsTheLastTargetAndSkipsRetries) {
  // Rig 7 priced, then a signed retry of rig 9 (not counted as priced).
  open_cycle("cycle-a", kOutcomesStart, 0);
  // Rig 7's time in the scan is this closing at +10, not the cycle's start.
  ASSERT_TRUE(describe_cycle_outcome(handle(), "cycle-a", kOutcomesStart + 10, ResultOutcome::Applied, kCadence).ok());
  open_cycle("cycle-b", kOutcomesStart + 20, 1);
  ASSERT_TRUE(close_cycle(handle(), "cycle-b", kHeldSigned, CycleOutcome::Held, kDetailSignedRetry, kOutcomesStart + 30,
                          kOutcomesStart + 60)
                  .ok());
  // At +40 both closings lie inside the 900-second window. The retry is newest and so gives the
  // last target, yet rig 9 gets no entry in times and is not made to rest by it.
  auto scan = scan_recent_history(handle(), kOutcomesStart + 40, kCadence);
  ASSERT_TRUE(scan.ok());
  EXPECT_EQ(scan->last_target, (TargetPair{"9", "BTC"}));
  EXPECT_EQ(scan->times, (RecentPricing{{{"7", "BTC"}, kOutcomesStart + 10}}));
  // Past the window only the newest row is read, for its target.
  auto later = scan_recent_history(handle(), kOutcomesStart + 30 + kCadence + 1, kCadence);
  ASSERT_TRUE(later.ok());
  // At +931 the closings are 921 and 901 seconds old, both past the window. The last target
  // survives, so the choice of the next one still knows where the previous cycle ended.
  EXPECT_EQ(later->last_target, (TargetPair{"9", "BTC"}));
  EXPECT_TRUE(later->times.empty());
}

// Needs no profile: the choice depends only on the targets, their last priced times, the current
// time and the cadence, 300 seconds here.
TEST(PickDueTarget, RestsEachTargetForACadenceAndPrefersTheOldest) {
  const std::vector<AutomationTargetEntry> targets{
      {"1", "BTC", std::string(64, 'a'), 0}, {"2", "BTC", std::string(64, 'a'), 1}, {"3", "BTC", std::string(64, 'a'), 2}};
  struct Case {
    const char* name;
    RecentPricing times;
    std::int64_t now;
    std::optional<std::string> chosen;
    std::int64_t next_due;
  };
  // With all three resting, they come free at 1200, 1250 and 1100, so nothing is chosen and the
  // next due time is 1100. In the last case rigs 1 and 2 came free at 800 and 700, so rig 2 wins.
  // Its due time stays 700, in the past, and is not raised to now.
  const std::vector<Case> cases{
      {"never priced: the first", {}, 1000, "1", 1000},
      {"the unpriced one", {{{"1", "BTC"}, 900}, {{"3", "BTC"}, 950}}, 1000, "2", 1000},
      {"all resting", {{{"1", "BTC"}, 900}, {{"2", "BTC"}, 950}, {{"3", "BTC"}, 800}}, 1000, std::nullopt, 1100},
      {"the oldest rested", {{{"1", "BTC"}, 500}, {{"2", "BTC"}, 400}, {{"3", "BTC"}, 990}}, 1000, "2", 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto due = pick_due_target(targets, c.times, c.now, 300);
    ASSERT_TRUE(due.ok());
    EXPECT_EQ(due->target ? std::optional<std::string>(due->target->rig_id) : std::nullopt, c.chosen);
    EXPECT_EQ(due->next_due, c.next_due);
  }
  // An empty target list is an error, not a quiet "nothing due".
  EXPECT_TRUE(is_invalid(pick_due_target({}, {}, 1000, 300).error()));
  // Adding the cadence to the largest 64-bit time would overflow, so such a time is refused and
  // never wraps into a past due time.
  EXPECT_TRUE(is_invalid(
      pick_due_target(targets, {{{"1", "BTC"}, std::numeric_limits<std::int64_t>::max()}}, 1000, 300).error()));
}

}  // namespace
}  // namespace bw
