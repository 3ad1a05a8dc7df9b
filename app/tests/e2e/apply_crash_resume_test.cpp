// Crash and resume of an automatic cycle's Apply: a child process runs the
// linked permit and the dispatch against the two fakes (which run in this
// process) and is killed right after one journal write; the resumed cycle
// then reconciles the result, first through a service outage and then
// until it is resolved. Whatever the point, MRR sees at most one
// /rig/batch, every request the service sees under one id has the same
// bytes (a recovery is resent, never re-signed), and the terminal state is
// the one the point allows.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "app/pricing/unreconciled_work.h"
#include "app/tests/pricing/apply/cycle_road_fixture.h"
#include "core/util/random.h"
#include "profile/store/fault_point.h"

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
    // Not listed: killed at kClaimStarted, before the claim reached the
    // service (see ClaimThatNeverReachedTheService below).
    {apply_fault::kClaimCompleted, ExecutionState::TerminalNotSent, ResultOutcome::NotSent, 0},
    {apply_fault::kServerClaim, ExecutionState::TerminalNotSent, ResultOutcome::NotSent, 0},
    // The nonce was claimed but nothing was written: the unchanged listing
    // closes it conservatively.
    {apply_fault::kProviderClaim, ExecutionState::TerminalObservedAfterUnknown, ResultOutcome::Held, 0},
    // Written, then killed before or after its outcome was journaled.
    {apply_fault::kWriteSent, ExecutionState::TerminalSettled, ResultOutcome::Applied, 1},
    {apply_fault::kWriteOutcome, ExecutionState::TerminalSettled, ResultOutcome::Applied, 1},
};

class ApplyCrashResume : public CycleRoad, public ::testing::WithParamInterface<CrashPoint> {
 protected:
  // The child: its own profile handle, service connection and random
  // source (so no request id it made can come again from this process).
  [[noreturn]] void child(std::string_view point, const std::string& origin, const std::string& resolve) {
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
    auto execution_id = new_secure_request_identity(random, "pricing");
    if (!execution_id) ::_exit(33);
    PermitRequest request{binding_,         stage_test::test_policy(), testing_listing::price_operation(kCandidate),
                          before_snapshot(), *execution_id,           key_hash()};
    request.automation = link();
    auto permitted = obtain_listing_permit(*handle_, session, generation(), request);
    if (permitted) {
      auto ids = new_stage_ids(random);
      if (ids) (void)dispatch_listing_update(*handle_, session, *access_, binding_of_store_, *permitted, *ids);
    }
    ::_exit(0);  // the point was never reached
  }

  void run_child_until(std::string_view point) {
    const std::string origin = service_->origin();
    const std::string resolve = service_->resolve_entry();
    handle_.reset();  // the child takes the profile's lock
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) child(point, origin, resolve);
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
  ASSERT_TRUE(sentence.has_value()) << "never resolved: " << failures << why(DispatchResult<int>{Err{DispatchFailure{}}});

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

  // One id, one body: nothing the service saw was signed again under the
  // same identity, and each recovery operation was made once.
  std::map<std::string, std::string> bodies;
  std::map<std::string, std::set<std::string>> recoveries;
  for (const auto& entry : service_->log()) {
    if (entry.request_id.empty()) continue;
    auto [at, fresh] = bodies.emplace(entry.request_id, entry.body);
    EXPECT_TRUE(fresh || at->second == entry.body) << entry.operation << " " << entry.request_id;
    if (entry.operation.ends_with("_recover")) recoveries[entry.operation].insert(entry.request_id);
  }
  for (const auto& [operation, ids] : recoveries) EXPECT_EQ(ids.size(), 1u) << operation;
}

// Killed after the claim was journaled but before it reached the service.
// The service has no record of the claim, so its recovery is refused on
// every resume, and a refused claim recovery proves nothing: the journal
// only lets a started claim close as not sent after the claim is known.
// The execution therefore stays open and holds the next pricing action,
// and no resume ever sends the claim or the listing write again.
using ClaimThatNeverReachedTheService = ApplyCrashResume;

TEST_F(ClaimThatNeverReachedTheService, StaysOpenAndIsNeverResent) {
  run_child_until(apply_fault::kClaimStarted);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_EQ(results().size(), 1u);
  const std::string execution_id = results()[0].binding.provider_execution_id;

  for (int attempt = 0; attempt < 3; ++attempt) {
    wait_out_pacing();
    auto resumed = reconcile_cycle();
    EXPECT_FALSE(resumed.ok()) << "resume " << attempt << " reported success";
    advance(40);
  }

  auto resolved = results();
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_FALSE(resolved[0].resolution.has_value());
  auto execution = handle().find_open_price_execution(execution_id);
  ASSERT_TRUE(execution.ok());
  EXPECT_EQ(execution->state, ExecutionState::ClaimStarted);
  EXPECT_EQ(batches(), 0u);
  auto unreconciled = list_unreconciled_pricing_work(handle());
  ASSERT_TRUE(unreconciled.ok());
  EXPECT_FALSE(unreconciled->empty());

  // The claim itself never arrives; its one recovery is resent unchanged.
  std::set<std::string> recovery_ids;
  std::map<std::string, std::string> bodies;
  for (const auto& entry : service_->log()) {
    EXPECT_NE(entry.operation, "pricing_claim");
    EXPECT_NE(entry.operation, "pricing_not_sent");
    if (entry.operation != "pricing_claim_recover") continue;
    recovery_ids.insert(entry.request_id);
    auto [at, fresh] = bodies.emplace(entry.request_id, entry.body);
    EXPECT_TRUE(fresh || at->second == entry.body);
  }
  EXPECT_EQ(recovery_ids.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(CycleRoad, ApplyCrashResume, ::testing::ValuesIn(kCrashPoints),
                         [](const ::testing::TestParamInfo<CrashPoint>& p) {
                           std::string name(p.param.point.substr(p.param.point.find('.') + 1));
                           std::erase(name, '_');
                           return name;
                         });

}  // namespace
}  // namespace bw::apply_test
