// Crash and resume of an automatic cycle's Apply: a child process runs the
// linked permit and the dispatch against the two fakes (which run in this
// process) and is killed right after one journal write; the resumed cycle
// then reconciles the result, first through a service outage and then
// until it is resolved. Whatever the point, MRR sees at most one
// /rig/batch, every request the service sees under one id has the same
// bytes (a recovery is resent, never re-signed), and the terminal state is
// the one the point allows. A claim that was journaled but never answered
// closes as not sent once the service says it holds no claim or the permit
// has expired; the closing itself survives a crash at each of its steps.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "app/pricing/not_sent_closing.h"
#include "app/pricing/unreconciled_work.h"
#include "app/tests/e2e/resent_requests.h"
#include "app/tests/pricing/apply/cycle_road_fixture.h"
#include "core/listing_update/stage_names.h"
#include "core/util/random.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/store/errors/fault_point.h"
#include "testing/fault_point_child.h"

namespace bw::apply_test {
namespace {

struct CrashPoint {
  std::string_view point;
  std::optional<ExecutionState> state;  // none: no execution was opened
  ResultOutcome outcome;
  std::size_t batches;
};

const CrashPoint kCrashPoints[] = {
    {apply_fault::kPermitStored, std::nullopt, ResultOutcome::NotSent, 0},
    {apply_fault::kPermitCompleted, std::nullopt, ResultOutcome::NotSent, 0},
    {apply_fault::kPrepared, ExecutionState::TerminalNotSent, ResultOutcome::NotSent, 0},
    {apply_fault::kClaimStored, ExecutionState::TerminalNotSent, ResultOutcome::NotSent, 0},
    // Killed before the claim reached the service: the service holds no
    // claim, so the execution closes as not sent before any claim.
    {apply_fault::kClaimStarted, ExecutionState::TerminalNotSent, ResultOutcome::NotSent, 0},
    {apply_fault::kClaimCompleted, ExecutionState::TerminalNotSent, ResultOutcome::NotSent, 0},
    {apply_fault::kServerClaim, ExecutionState::TerminalNotSent, ResultOutcome::NotSent, 0},
    // The nonce was claimed but nothing was written: the unchanged listing
    // closes it conservatively.
    {apply_fault::kProviderClaim, ExecutionState::TerminalObservedAfterUnknown, ResultOutcome::Held, 0},
    // Written, then killed before or after its outcome was journaled.
    {apply_fault::kWriteSent, ExecutionState::TerminalSettled, ResultOutcome::Applied, 1},
    {apply_fault::kWriteOutcome, ExecutionState::TerminalSettled, ResultOutcome::Applied, 1},
};

// The cycle road with a child process that is killed at a named point.
class CrashRoad : public CycleRoad {
 protected:
  // The child: its own profile handle, service connection and random
  // source (so no request id it made can come again from this process),
  // running `run` until it is killed at `point`.
  template <class Run>
  [[noreturn]] void child(std::string_view point, const std::string& origin, const std::string& resolve, Run run) {
    arm_fault_point(point);
    auto opened = open();
    if (!opened) ::_exit(31);
    auto reopened = ProfileHandle::open_store(std::move(*opened), admission(), {});
    if (!reopened) ::_exit(32);
    handle_.emplace(std::move(*reopened));
    HttpAgentConfig trust;
    trust.ca_bundle_path = pki_->ca_bundle_path();
    trust.resolve = {resolve};
    auto endpoint = std::make_shared<HttpServiceEndpoint>(origin, build_service_agent(trust), service_clock_);
    SignedServiceClient client(
        SignedServiceSession{binding_.session_id, binding_.account_id, binding_.activation_epoch},
        bw::testing::installation_signer(), endpoint, keys_, worker_clock_, std::string(kServiceIssuer));
    SystemRandom random;
    RecoverySession session{client, bw::testing::installation_signer(), random, keys_, worker_clock_};
    run(session, random);
    ::_exit(0);  // the point was never reached
  }

  // The Apply of the cycle's rig, from its permit to the write.
  void apply_in_child(RecoverySession& session, RandomSource& random) {
    auto execution_id = new_secure_request_identity(random, "pricing");
    if (!execution_id) ::_exit(33);
    PermitRequest request{binding_,         stage_test::test_policy(), testing_listing::price_operation(kCandidate),
                          before_snapshot(), *execution_id,           key_hash()};
    request.automation = link();
    auto permitted = obtain_listing_permit(*handle_, session, generation(), request);
    if (permitted) {
      auto ids = new_stage_ids(random);
      if (ids) (void)send_listing_update(*handle_, session, *access_, binding_of_store_, *permitted, *ids);
    }
  }

  // The cycle's resume, on the child's own session.
  void resume_in_child(RecoverySession& session, RandomSource&) {
    CycleReconcileParts parts = reconcile_parts();
    parts.session = &session;
    (void)reconcile_listing_state(handle(), parts, kCycleId, kCycleCadence,
                                  static_cast<std::int64_t>(*worker_clock_.unix_seconds()));
  }

  void run_child_until(std::string_view point, bool resume = false) {
    const std::string origin = service_->origin();
    const std::string resolve = service_->resolve_entry();
    handle_.reset();  // the child takes the profile's lock
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (resume) {
        child(point, origin, resolve, [this](RecoverySession& s, RandomSource& r) { resume_in_child(s, r); });
      }
      child(point, origin, resolve, [this](RecoverySession& s, RandomSource& r) { apply_in_child(s, r); });
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(killed_at_fault_point(status))
        << "child exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << " at " << point;
    auto opened = open();
    ASSERT_TRUE(opened.ok());
    auto reopened = ProfileHandle::open_store(std::move(*opened), admission(), {});
    ASSERT_TRUE(reopened.ok());
    handle_.emplace(std::move(*reopened));
  }
};

class ApplyCrashResume : public CrashRoad, public ::testing::WithParamInterface<CrashPoint> {};

TEST_P(ApplyCrashResume, EndsInTheStateItsPointAllowsWithoutASecondWrite) {
  const CrashPoint& c = GetParam();
  run_child_until(c.point);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_EQ(results().size(), 1u);
  const std::string execution_id = results()[0].binding.provider_execution_id;

  // The first resume meets a service outage (unless it needs no service
  // call); what it stored is recovered by the later ones.
  wait_out_pacing();
  service_->set_outage(true);
  auto during = reconcile_cycle();
  service_->set_outage(false);
  std::optional<std::string> sentence;
  if (during.ok() && during->has_value()) sentence = **during;
  std::string failures;
  // A closing request the outage kept from being recorded is retired once
  // its observation is old enough (121 s), then read again.
  for (int attempt = 0; attempt < 6 && !sentence; ++attempt) {
    auto resumed = reconcile_cycle();
    if (resumed.ok() && resumed->has_value()) sentence = **resumed;
    if (!resumed.ok()) failures += failure_text(resumed.error()) + "; ";
    advance(40);
  }
  ASSERT_TRUE(sentence.has_value()) << "never resolved: " << failures << why(ListingSendResult<int>{Err{ListingSendFailure{}}});

  auto resolved = results();
  ASSERT_EQ(resolved.size(), 1u);
  ASSERT_TRUE(resolved[0].resolution.has_value());
  EXPECT_EQ(resolved[0].resolution->outcome, c.outcome);
  auto open_executions = handle().load_open_price_executions();
  ASSERT_TRUE(open_executions.ok());
  const OpenPriceExecution* execution = nullptr;
  for (const OpenPriceExecution& e : *open_executions) {
    if (e.execution_id() == execution_id) execution = &e;
  }
  if (c.state) {
    ASSERT_NE(execution, nullptr);
    EXPECT_EQ(execution->state, *c.state);
  } else {
    EXPECT_EQ(execution, nullptr);
  }
  EXPECT_EQ(batches(), c.batches);
  // Nothing is left that would hold the next pricing action (a claim that
  // never reached the service stays stored, matched by its closed
  // execution).
  auto unreconciled = list_unreconciled_pricing_work(handle());
  ASSERT_TRUE(unreconciled.ok());
  EXPECT_TRUE(unreconciled->empty());

  bw::testing::expect_recoveries_resent_byte_for_byte(service_->log());
}

// A claim journaled but never answered. The listing write is only ever
// sent after the server claim is journaled, so none was sent, and nothing
// may be sent again: neither the claim nor the write.
class UnansweredClaim : public CrashRoad {
 protected:
  // Resumes until the cycle's result is resolved; false when it never was.
  bool resume_until_resolved(int attempts) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
      auto resumed = reconcile_cycle();
      if (resumed.ok() && resumed->has_value()) return true;
      advance(40);
    }
    return false;
  }

  // The execution ended not sent on both sides, with no write and no claim
  // or not-sent request made twice.
  void expect_closed_not_sent(const std::string& execution_id, std::string_view reason,
                              std::size_t claims_sent) {
    auto resolved = results();
    ASSERT_EQ(resolved.size(), 1u);
    ASSERT_TRUE(resolved[0].resolution.has_value());
    EXPECT_EQ(resolved[0].resolution->outcome, ResultOutcome::NotSent);
    EXPECT_EQ(state_of(execution_id), ExecutionState::TerminalNotSent);
    EXPECT_EQ(listing_->execution_state(execution_id), bw::testing::ListingExecutionState::NotSent);
    EXPECT_EQ(batches(), 0u);
    auto unreconciled = list_unreconciled_pricing_work(handle());
    ASSERT_TRUE(unreconciled.ok());
    EXPECT_TRUE(unreconciled->empty());

    std::size_t claims = 0;
    std::map<std::string, std::string> bodies;
    std::map<std::string, std::set<std::string>> ids;
    for (const auto& entry : service_->log()) {
      if (entry.operation == kOpClaim) ++claims;
      if (entry.request_id.empty()) continue;
      auto [at, fresh] = bodies.emplace(entry.request_id, entry.body);
      EXPECT_TRUE(fresh || at->second == entry.body) << entry.operation << " " << entry.request_id;
      ids[entry.operation].insert(entry.request_id);
      if (entry.operation == kOpNotSent) {
        EXPECT_NE(entry.body.find("\"reason\":\"" + std::string(reason) + "\""), std::string::npos) << entry.body;
      }
    }
    EXPECT_EQ(claims, claims_sent);
    EXPECT_EQ(ids[std::string(kOpNotSent)].size(), 1u);
    EXPECT_LE(ids[std::string(kOpClaimRecover)].size(), 1u);
  }
};

// Killed after the claim was journaled, before it was sent: the claim's
// recovery is refused (the service holds no claim), and the execution
// closes as cancelled before any claim while its permit still runs.
TEST_F(UnansweredClaim, ThatNeverReachedTheServiceClosesAsNotSent) {
  run_child_until(apply_fault::kClaimStarted);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_EQ(results().size(), 1u);
  const std::string execution_id = results()[0].binding.provider_execution_id;
  wait_out_pacing();
  auto resumed = reconcile_cycle();
  ASSERT_TRUE(resumed.ok()) << failure_text(resumed.error());
  ASSERT_TRUE(resumed->has_value());
  std::vector<std::string> after_permit = operations();
  after_permit.erase(after_permit.begin(), std::find(after_permit.begin(), after_permit.end(), "pricing_permit"));
  EXPECT_EQ(after_permit, (std::vector<std::string>{"pricing_permit", "pricing_claim_recover", "pricing_not_sent"}));
  expect_closed_not_sent(execution_id, "cancelled_before_claim", 0);
}

// The claim reached the service and only its reply was lost, and its
// recovery keeps failing: nothing is closed while the permit runs (the
// claim may yet be recovered), and once it has expired the execution closes
// as not sent by the expired authority, which the service accepts for the
// claim it holds.
TEST_F(UnansweredClaim, WhoseRecoveryKeepsFailingClosesOnceThePermitHasExpired) {
  wait_out_pacing();
  auto permitted = linked_permit(linked_request());
  ASSERT_TRUE(permitted.ok()) << why(permitted);
  const std::string execution_id = permitted->execution.execution_id;
  // Recorded by the service; the reply that arrives does not verify.
  service_->fail_next(kOpClaim, bw::testing::ServiceFault::change_member("request_digest", std::string(64, '0')));
  EXPECT_FALSE(dispatch(*permitted).ok());
  EXPECT_EQ(state_of(execution_id), ExecutionState::ClaimStarted);
  EXPECT_EQ(listing_->execution_state(execution_id), bw::testing::ListingExecutionState::Claimed);

  for (int i = 0; i < 4; ++i) service_->fail_next(kOpClaimRecover, bw::testing::ServiceFault::refusal(503, ""));
  auto early = reconcile_cycle();
  EXPECT_FALSE(early.ok() && early->has_value());
  EXPECT_EQ(state_of(execution_id), ExecutionState::ClaimStarted);
  for (const auto& entry : service_->log()) EXPECT_NE(entry.operation, kOpNotSent);

  advance(40);  // past the permit's authority
  ASSERT_TRUE(resume_until_resolved(3));
  expect_closed_not_sent(execution_id, "expired_authority", 1);
}

// The closing itself killed after its request was stored and after its
// reply was stored: the resume sends that very request (or uses its stored
// reply), never a second one.
class UnansweredClaimClosingCrash : public UnansweredClaim,
                                    public ::testing::WithParamInterface<std::string_view> {};

TEST_P(UnansweredClaimClosingCrash, ResumesWithTheSameRequest) {
  run_child_until(apply_fault::kClaimStarted);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_EQ(results().size(), 1u);
  const std::string execution_id = results()[0].binding.provider_execution_id;
  wait_out_pacing();
  run_child_until(GetParam(), true);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  EXPECT_EQ(state_of(execution_id), ExecutionState::ClaimStarted);
  ASSERT_TRUE(resume_until_resolved(3));
  expect_closed_not_sent(execution_id, "cancelled_before_claim", 0);
  std::size_t not_sent_calls = 0;
  for (const auto& entry : service_->log()) not_sent_calls += entry.operation == kOpNotSent ? 1u : 0u;
  // Sent by the resume after the first point; by the child alone after the second.
  EXPECT_EQ(not_sent_calls, 1u);
}

INSTANTIATE_TEST_SUITE_P(Points, UnansweredClaimClosingCrash,
                         ::testing::Values(not_sent_fault::kUnansweredClaimStored, not_sent_fault::kCompleted),
                         [](const ::testing::TestParamInfo<std::string_view>& p) {
                           std::string name(p.param.substr(p.param.find('.') + 1));
                           std::erase(name, '_');
                           return name;
                         });

INSTANTIATE_TEST_SUITE_P(CycleRoad, ApplyCrashResume, ::testing::ValuesIn(kCrashPoints),
                         [](const ::testing::TestParamInfo<CrashPoint>& p) {
                           std::string name(p.param.point.substr(p.param.point.find('.') + 1));
                           std::erase(name, '_');
                           return name;
                         });

}  // namespace
}  // namespace bw::apply_test
