// An automatic cycle's Apply and its reconciliation on resume: the permit
// request is stored with the cycle's result row, and the one unresolved
// result is finished from whatever its execution reached (or from the
// permit alone when no execution was opened), resolved with its evidence
// and the cycle described; the listing is never written twice.

#include <gtest/gtest.h>

#include "app/pricing/cycle_records/cycle_closing.h"
#include "app/pricing/cohort/cohort_apply.h"
#include "app/pricing/automatic/cycle_reconcile.h"
#include "app/tests/pricing/apply/cycle_road_fixture.h"

namespace bw::apply_test {
namespace {

using bw::testing::FakeMrrFault;
using bw::testing::ServiceFault;

struct LinkedWrite {
  const char* what;
  std::optional<FakeMrrFault> fault;
  ExecutionState state;
  ResultOutcome outcome;
};

const LinkedWrite kLinkedWrites[] = {
    {"Applied", std::nullopt, ExecutionState::TerminalSettled, ResultOutcome::Applied},
    {"Refused", FakeMrrFault::Status403, ExecutionState::TerminalAttemptedNotApplied, ResultOutcome::Held},
    {"Undetermined", FakeMrrFault::Status500, ExecutionState::TerminalObservedAfterUnknown, ResultOutcome::Held},
};

class LinkedWrites : public CycleRoad, public ::testing::WithParamInterface<LinkedWrite> {};

TEST_P(LinkedWrites, ThePermitCarriesItsResultWhichTheResumeResolves) {
  const LinkedWrite& c = GetParam();
  wait_out_pacing();
  if (c.fault) mrr_->fail_next(*c.fault, "5", "/rig/batch");
  const PermitRequest request = linked_request();
  auto permitted = linked_permit(request);
  ASSERT_TRUE(permitted.ok()) << why(permitted);
  // Stored in the permit request's own write: unresolved, naming the
  // permit and the execution it opens.
  auto bound = results();
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_FALSE(bound[0].resolution.has_value());
  EXPECT_EQ(bound[0].binding.permit_request_id, pending_request_id(permitted->permit));
  EXPECT_EQ(bound[0].binding.provider_execution_id, request.execution_id);
  EXPECT_EQ(bound[0].binding.rig_id, "42");

  auto done = dispatch(*permitted);
  ASSERT_TRUE(done.ok()) << why(done);
  ASSERT_EQ(done->state, c.state);
  auto evidence = terminal_member_execution(*done);
  ASSERT_TRUE(evidence.has_value());

  auto reconciled = reconcile_cycle();
  ASSERT_TRUE(reconciled.ok()) << failure_text(reconciled.error());
  ASSERT_TRUE(reconciled->has_value());
  if (c.state == ExecutionState::TerminalObservedAfterUnknown) {
    EXPECT_EQ(**reconciled, kObservedAfterUnknownSentence);
  }
  auto resolved = results();
  ASSERT_EQ(resolved.size(), 1u);
  ASSERT_TRUE(resolved[0].resolution.has_value());
  EXPECT_EQ(resolved[0].resolution->outcome, c.outcome);
  EXPECT_EQ(resolved[0].resolution->evidence_sha256, evidence->evidence_sha256);
  EXPECT_EQ(resolved[0].resolution->resolved_at, evidence->finished_at);
  EXPECT_TRUE(load_automation_cycle_state(handle(), kCycleId)->terminal.has_value());
  EXPECT_EQ(batches(), 1u);
  EXPECT_EQ(pending_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(CycleRoad, LinkedWrites, ::testing::ValuesIn(kLinkedWrites),
                         [](const ::testing::TestParamInfo<LinkedWrite>& p) { return std::string(p.param.what); });

TEST_F(CycleRoad, APermitWithoutAnExecutionIsRecoveredAndResolvedAsNotSent) {
  // The service records the permit but answers too late: no execution was
  // opened, so nothing can have reached MRR.
  answer_permit_late();
  const PermitRequest request = linked_request();
  auto permitted = linked_permit(request);
  ASSERT_FALSE(permitted.ok());
  ASSERT_EQ(results().size(), 1u);

  auto reconciled = reconcile_cycle();
  ASSERT_TRUE(reconciled.ok()) << failure_text(reconciled.error());
  ASSERT_TRUE(reconciled->has_value());
  auto resolved = results();
  ASSERT_EQ(resolved.size(), 1u);
  ASSERT_TRUE(resolved[0].resolution.has_value());
  EXPECT_EQ(resolved[0].resolution->outcome, ResultOutcome::NotSent);
  // The evidence is the permit's own reply, got by one recovery and never
  // by sending the permit again.
  ASSERT_EQ(service_->accepted(kOpPermit).size(), 1u);
  ASSERT_EQ(service_->accepted(kOpRecover).size(), 1u);
  auto reply = service_->recorded_reply(kOpPermit, resolved[0].binding.permit_request_id);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(resolved[0].resolution->evidence_sha256, sha256_hex(*reply));
  EXPECT_TRUE(mrr_->requests().empty());
  EXPECT_EQ(pending_count(), 0u);
}

TEST_F(CycleRoad, AWriteLeftAtItsReadbackIsSettledOnResume) {
  // MRR applied the price but its reply was lost, and the readback has to
  // wait for the write's pacing: the step stops with the execution open.
  mrr_->fail_next(FakeMrrFault::ReplyLost, "", "/rig/batch");
  auto permitted = linked_permit(linked_request());
  ASSERT_TRUE(permitted.ok()) << why(permitted);
  ASSERT_FALSE(dispatch(*permitted).ok());
  const std::string& id = permitted->execution.execution_id;
  ASSERT_FALSE(is_terminal_execution_state(state_of(id)));

  advance(60);
  auto reconciled = reconcile_cycle();
  ASSERT_TRUE(reconciled.ok()) << failure_text(reconciled.error());
  EXPECT_EQ(state_of(id), ExecutionState::TerminalSettled);
  ASSERT_EQ(results().size(), 1u);
  EXPECT_EQ(results()[0].resolution->outcome, ResultOutcome::Applied);
  EXPECT_EQ(batches(), 1u);
  EXPECT_EQ(service_->accepted(kOpSettle).size(), 1u);
}

// Stopped after its result was resolved but before the cycle was closed:
// the resume only closes it, from that result, and sends nothing.
TEST_F(CycleRoad, AResolvedResultOnlyClosesTheCycle) {
  EXPECT_FALSE(reconcile_cycle()->has_value());  // no result yet: nothing to report
  ASSERT_NO_FATAL_FAILURE(settle_linked_write());
  ASSERT_FALSE(load_automation_cycle_state(handle(), kCycleId)->terminal.has_value());
  const std::size_t calls = service_->log().size() + mrr_->requests().size();

  auto closed = reconcile_cycle();
  ASSERT_TRUE(closed.ok()) << failure_text(closed.error());
  ASSERT_TRUE(closed->has_value());
  EXPECT_TRUE(load_automation_cycle_state(handle(), kCycleId)->terminal.has_value());
  EXPECT_EQ(service_->log().size() + mrr_->requests().size(), calls);
}

TEST_F(CycleRoad, WithoutACurrentSessionNothingIsTried) {
  answer_permit_late();
  ASSERT_FALSE(linked_permit(linked_request()).ok());
  const std::size_t calls = service_->log().size();
  const std::uint64_t before = generation();
  session_current_ = false;
  auto refused = reconcile_cycle();
  ASSERT_FALSE(refused.ok());
  ASSERT_TRUE(refused.error().error.has_value());
  EXPECT_EQ(refused.error().error->kind, StorageErrorKind::InvalidRequest);
  EXPECT_EQ(generation(), before);
  EXPECT_EQ(service_->log().size(), calls);
  ASSERT_EQ(results().size(), 1u);
  EXPECT_FALSE(results()[0].resolution.has_value());
}

// A linked permit is refused for a cycle that is not the open one, before
// anything is sent for it.
TEST_F(CycleRoad, APermitLinkedToAnotherCycleIsNotStored) {
  PermitRequest request = linked_request();
  request.automation->cycle_id = "cycle-0002-other";
  auto permitted = obtain_listing_permit(handle(), *session_, generation(), request);
  ASSERT_FALSE(permitted.ok());
  EXPECT_EQ(permitted.error().kind, ListingSendFailureKind::Store) << why(permitted);
  EXPECT_TRUE(service_->accepted(kOpPermit).empty());
}

}  // namespace
}  // namespace bw::apply_test
