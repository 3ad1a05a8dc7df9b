// The account tick over a real profile on the fake clock: idle ticks read
// the automation picture and stop at the gate without a request to either
// fake; a due automatic step opens the gate; a lost binding or unreadable
// profile takes the close path; a failed re-check is reported.

#include "app/worker/profile_tick_order.h"

#include "app/pricing/automatic/automatic_cycle.h"
#include "testing/fake_clock.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "app/tests/account/checkin_service_fixture.h"
#include "app/tests/pricing/review/review_fixture.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/automation/automation_writes.h"
#include "profile/tests/price_journal/tables/verification_counters_test_peer.h"
#include "testing/fake_mrr/fake_mrr.h"

namespace bw {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t kTickNow = review_test::kNow;

class ProfileTick : public review_test::ReviewProfile {
 protected:
  void SetUp() override {
    ReviewProfile::SetUp();
    mrr_ = std::make_unique<testing::FakeMrr>(*pki_);
    checkins_ = std::make_unique<testing::FakeCheckinService>(*service_);
    HttpAgentConfig trust;
    trust.ca_bundle_path = pki_->ca_bundle_path();
    trust.resolve = {service_->resolve_entry()};
    api_ = std::make_unique<HttpServiceEndpoint>(service_->origin(), build_service_agent(trust), service_clock_);
    account_.service = api_.get();
    account_.random = &random_;
    account_.clock = &worker_clock_;
    account_.shared_status = std::make_shared<SharedStatusCell>();
    worker_.shared_status = account_.shared_status;
    save_controls({"7", "9"});
  }

  AccountTickReport tick(std::chrono::nanoseconds step = 100ms) {
    worker_.published_state_changed = false;
    AccountTickProfile profile{&handle(), generation_, &checks_, pricing_held_};
    auto report = run_profile_account_tick(account_, recheck_, worker_, profile, with_steps_ ? &steps_ : nullptr,
                                           verification_due_, shutdown_, now_);
    now_ += step;
    return report;
  }

  // Rigs 7 and 9 under one BTC policy with a 900 s cadence.
  bool save_two_rig_policy() {
    PricingPolicyInput in;
    in.max_step_percent = "10";
    in.cadence_seconds = 900;
    in.rig_ids = std::vector<std::string>{"7", "9"};
    for (const char* rig : {"7", "9"}) in.bounds.push_back(PolicyBoundInput{rig, "1.5", "9", true, "BTC"});
    in.minimum_rental_hours = 3;
    in.generation = generation();
    PricingControllerView scratch;
    return save_pricing_policy(scratch, handle(), kTickNow - 100, in, in.rig_ids).ok();
  }

  void turn_on_due(std::int64_t due_at = static_cast<std::int64_t>(kTickNow - 10)) {
    const auto policy = load_current_automation_policy(handle()).value().value();
    const auto head = load_automation_head(handle()).value();
    ASSERT_TRUE(enable_automation(handle(), generation(), static_cast<std::int64_t>(head.revision),
                                  policy.policy_digest, due_at)
                    .ok());
  }

  // The profile's checks as a test scripts them.
  struct Checks final : AccountTickChecks {
    bool binding = true;
    // None: the picture is read again whenever the wall second moves.
    ProfileHandle* stamped = nullptr;
    bool storage_binding_holds() override { return binding; }
    std::optional<ProfileAdmissionStamp> admission_stamp() override {
      if (stamped == nullptr) return std::nullopt;
      return stamp_profile_admission(stamped->store(), nullptr, nullptr);
    }
  };

  // Every step of the worker recorded by name behind the gate; the
  // automatic step is `automatic` when given, else it answers one sentence.
  struct Steps final : AccountTickSteps {
    explicit Steps(ProfileTick& tick) : t(tick) {}
    bool other_work_due(std::chrono::nanoseconds) override { return t.other_work_; }
    StorageResult<std::optional<MarketDemandIntent>> market_demand(ProfileHandle&) override {
      t.ran_.push_back("demand");
      return std::optional<MarketDemandIntent>{};
    }
    bool verify_rigs(const std::atomic<bool>&, std::chrono::nanoseconds) override {
      t.ran_.push_back("verify");
      if (t.preparation_says_) {
        t.worker_.shared_status->update([&](SharedStatus& s) { s.status_text = *t.preparation_says_; });
      }
      return t.preparation_stepped_;
    }
    StorageStatus readiness_summary() override {
      t.ran_.push_back("summary");
      if (t.summary_fails_) return storage_error(StorageErrorKind::InvalidRequest);
      return Ok<StorageError>();
    }
    StorageStatus feed_and_refresh(bool account_work, const std::atomic<bool>&, std::chrono::nanoseconds) override {
      t.ran_.push_back(account_work ? "feed(account work)" : "feed");
      return Ok<StorageError>();
    }
    StorageResult<bool> rig_scope(const TickPricingState&, bool check_due, const std::atomic<bool>&) override {
      t.ran_.push_back(check_due ? "scope(check due)" : "scope");
      return t.scope_permits_;
    }
    bool session_current() override { return true; }
    bool session_valid_for_rigs(const std::vector<std::string>&) override { return t.session_allows_rigs_; }
    PricingStepResult<std::optional<std::string>> automatic_step(ProfileHandle& handle,
                                                                 const std::atomic<bool>& shutdown) override {
      if (automatic) return automatic(handle, shutdown);
      t.ran_.push_back("automatic");
      if (t.step_fails_) return Err{PricingStepFailure::of(StorageError{StorageErrorKind::InvalidRequest})};
      return std::optional<std::string>("Automatic pricing applied and settled one rig.");
    }
    StorageStatus extension_recheck() override {
      t.ran_.push_back("extension");
      return Ok<StorageError>();
    }

    ProfileTick& t;
    std::function<PricingStepResult<std::optional<std::string>>(ProfileHandle&, const std::atomic<bool>&)> automatic;
  };

  std::unique_ptr<testing::FakeMrr> mrr_;
  std::unique_ptr<testing::FakeCheckinService> checkins_;
  std::unique_ptr<HttpServiceEndpoint> api_;
  testing::ScriptedRandom random_;
  AccountRuntime account_;
  TickRecheck recheck_;
  ProfileWorker worker_;
  std::optional<std::uint64_t> generation_;  // none: the picture is read on every tick
  Checks checks_;
  std::atomic<bool> shutdown_{false};
  std::chrono::nanoseconds now_{1'000s};
  bool with_steps_ = false;  // false: the tick runs none of the worker's steps
  Steps steps_{*this};
  std::vector<std::string> ran_;  // the recorded steps behind the gate, in order
  bool verification_due_ = false;
  bool pricing_held_ = false;  // an older customer.sqlite3 waits for the owner's answer
  bool other_work_ = false;
  bool scope_permits_ = true;
  bool session_allows_rigs_ = true;
  bool step_fails_ = false;
  bool preparation_stepped_ = false;
  std::optional<std::string> preparation_says_;  // the account sentence the preparation step writes
  bool summary_fails_ = false;
};

// The tick with every step of the worker.
class RecordedTickSteps : public ProfileTick {
 protected:
  void SetUp() override {
    ProfileTick::SetUp();
    with_steps_ = true;
  }
};

TEST_F(ProfileTick, ThousandIdleTicksStopAtTheGateWithoutARequest) {
  // A signed-in session checks in on its first tick, then nothing is due
  // inside the 10 s interval.
  account_.session.client = account_test::test_session_client(*api_);
  account_.schedule.restore(monotonic_whole_seconds(now_));
  const auto first = tick(9ms);
  ASSERT_TRUE(first.gate_passed);
  ASSERT_EQ(service_->log().size(), 1u);

  for (int i = 0; i < 1'000; ++i) {
    const auto report = tick(9ms);
    ASSERT_FALSE(report.gate_passed);
    ASSERT_FALSE(report.close_profile);
    ASSERT_FALSE(report.failure.has_value());
    ASSERT_FALSE(worker_.published_state_changed);
  }
  EXPECT_EQ(service_->log().size(), 1u);
  EXPECT_TRUE(mrr_->requests().empty());
  // Automatic pricing is off: the picture is the quiet one.
  ASSERT_TRUE(recheck_.state.has_value());
  EXPECT_FALSE(recheck_.state->cycle_step_due);
}

TEST_F(ProfileTick, ADueAutomaticStepOpensTheGate) {
  EXPECT_FALSE(tick().gate_passed);
  turn_on_due();
  const auto report = tick();
  EXPECT_TRUE(report.gate_passed);
  EXPECT_FALSE(report.close_profile);
  EXPECT_TRUE(recheck_.state->cycle_step_due);
  // The step itself sends nothing yet, and no session means no check-in.
  EXPECT_TRUE(service_->log().empty());
  EXPECT_TRUE(mrr_->requests().empty());
}

TEST_F(ProfileTick, BehindTheGateALostBindingOrProfileTakesTheClosePath) {
  turn_on_due();
  account_.session.client = account_test::test_session_client(*api_);
  account_.schedule.restore(monotonic_whole_seconds(now_));
  checks_.binding = false;
  const auto report = tick();
  EXPECT_TRUE(report.close_profile);
  EXPECT_TRUE(worker_.published_state_changed);
  // Account checking stopped: the session ended before any check-in.
  EXPECT_EQ(account_.session.client, nullptr);
  EXPECT_TRUE(service_->log().empty());

  // Without a profile a due preparation deadline closes too.
  account_.preparation_deadline = now_;
  worker_.published_state_changed = false;
  auto none =
      run_profile_account_tick(account_, recheck_, worker_, AccountTickProfile{}, nullptr, false, shutdown_, now_);
  EXPECT_TRUE(none.close_profile);
  EXPECT_FALSE(account_.preparation_deadline.has_value());
}

TEST_F(ProfileTick, ThePictureIsReusedUntilTheGenerationOrWallSecondMoves) {
  generation_ = generation();
  EXPECT_FALSE(tick().gate_passed);
  // A write of ours moves the generation: the picture is read again.
  turn_on_due();
  EXPECT_FALSE(tick().gate_passed) << "the same generation reuses the picture";
  generation_ = generation();
  EXPECT_TRUE(tick().gate_passed);

  // Within one wall second nothing is read; the next second reads again.
  handle().revoke();
  EXPECT_FALSE(tick().failure.has_value());
  worker_clock_.set_wall_seconds(static_cast<std::int64_t>(kTickNow + 1));
  EXPECT_TRUE(tick().failure.has_value());
}

// What no hook sees (a writer outside the lock) is looked for on a timer:
// every few minutes a tick, idle or not, reads the profile through a full
// replay instead of the picture and the replays kept since.
TEST_F(ProfileTick, EveryFewMinutesATickReadsTheProfileThroughAFullReplay) {
  generation_ = generation();
  ASSERT_FALSE(tick().failure.has_value());  // the first tick starts the timer
  const std::uint64_t loads = verification_counters().verified_loads;
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(tick(1s).failure.has_value());
  EXPECT_EQ(verification_counters().verified_loads, loads) << "the picture is reused";
  now_ += kTickFullReplayInterval;
  const auto report = tick();
  EXPECT_FALSE(report.failure.has_value());
  EXPECT_FALSE(report.close_profile);
  EXPECT_GT(verification_counters().verified_loads, loads);
  const std::uint64_t after = verification_counters().verified_loads;
  ASSERT_FALSE(tick().failure.has_value());
  EXPECT_EQ(verification_counters().verified_loads, after) << "and reused again until the next interval";
}

TEST_F(ProfileTick, WithTheAdmissionStampThePictureIsKeptAcrossSecondsUntilItsDueSecond) {
  ASSERT_TRUE(save_two_rig_policy());
  turn_on_due(static_cast<std::int64_t>(kTickNow + 10));
  generation_ = generation();
  checks_.stamped = &handle();
  account_.schedule.restore(monotonic_whole_seconds(now_));
  const auto tick_at = [this](std::uint64_t second) {
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(second));
    return tick();
  };
  ASSERT_FALSE(tick_at(kTickNow).gate_passed);
  const auto first_read = recheck_.read_at;
  for (std::uint64_t second = kTickNow + 1; second < kTickNow + 5; ++second) ASSERT_FALSE(tick_at(second).gate_passed);
  EXPECT_EQ(recheck_.read_at, first_read) << "nothing stored changed and no due second came: no read";

  // A row written on the profile's own connection moves the stamp: the
  // next second reads the picture again, and keeps that one.
  sqlite3* db = handle().store().connection().handle();
  ASSERT_EQ(sqlite3_exec(db, "UPDATE bw_native_profile SET generation = generation", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_GT(sqlite3_changes(db), 0);
  ASSERT_FALSE(tick_at(kTickNow + 5).gate_passed);
  const auto second_read = recheck_.read_at;
  EXPECT_NE(second_read, first_read);
  for (std::uint64_t second = kTickNow + 6; second < kTickNow + 10; ++second) ASSERT_FALSE(tick_at(second).gate_passed);
  EXPECT_EQ(recheck_.read_at, second_read);

  // The due second itself is never answered from an earlier picture.
  EXPECT_TRUE(tick_at(kTickNow + 10).gate_passed);
  ASSERT_TRUE(recheck_.state.has_value());
  EXPECT_TRUE(recheck_.state->cycle_step_due);
}

TEST_F(ProfileTick, AFailedRecheckIsReportedAndEndsTheTick) {
  account_.session.client = account_test::test_session_client(*api_);
  account_.schedule.restore(monotonic_whole_seconds(now_));
  handle().revoke();
  const auto report = tick();
  ASSERT_TRUE(report.failure.has_value());
  EXPECT_FALSE(report.gate_passed);
  EXPECT_TRUE(service_->log().empty());  // the due check-in waits for a readable profile
}

TEST_F(RecordedTickSteps, IdleTicksRunNoStepBehindTheGate) {
  account_.session.client = account_test::test_session_client(*api_);
  account_.schedule.restore(monotonic_whole_seconds(now_));
  ASSERT_TRUE(tick(9ms).gate_passed);
  // The due check-in went with the demand step; automatic pricing is off.
  EXPECT_EQ(ran_, (std::vector<std::string>{"demand", "feed", "extension"}));
  ran_.clear();
  for (int i = 0; i < 1'000; ++i) ASSERT_FALSE(tick(9ms).gate_passed);
  EXPECT_TRUE(ran_.empty());
  EXPECT_EQ(service_->log().size(), 1u);
  EXPECT_TRUE(mrr_->requests().empty());

  // Other work opens the gate without a check-in.
  other_work_ = true;
  EXPECT_TRUE(tick().gate_passed);
  EXPECT_EQ(ran_, (std::vector<std::string>{"feed", "extension"}));
  EXPECT_EQ(service_->log().size(), 1u);
}

TEST_F(RecordedTickSteps, ADueCycleRunsTheScopeUpkeepThenOneAutomaticStep) {
  turn_on_due();
  const auto report = tick();
  ASSERT_TRUE(report.gate_passed);
  EXPECT_EQ(ran_, (std::vector<std::string>{"feed(account work)", "scope", "automatic", "extension"}));
  EXPECT_TRUE(report.automatic_step_ran);
  EXPECT_EQ(report.status_text, std::optional<std::string>("Automatic pricing applied and settled one rig."));
  EXPECT_FALSE(report.failure.has_value());
  // The step wrote to the profile: the picture is read again.
  EXPECT_FALSE(recheck_.state.has_value());

  // A failing step is reported; the tick's other steps still run.
  ran_.clear();
  step_fails_ = true;
  const auto failed = tick();
  EXPECT_EQ(ran_, (std::vector<std::string>{"feed(account work)", "scope", "automatic", "extension"}));
  ASSERT_TRUE(failed.failure.has_value());
  EXPECT_EQ(failed.failure->kind, StorageErrorKind::InvalidRequest);
  EXPECT_FALSE(failed.status_text.has_value());
}

// While an older customer.sqlite3 waits for the owner's answer, a due cycle
// runs no automatic step; the tick's other steps go on, and the step runs
// once the owner has answered.
TEST_F(RecordedTickSteps, AHoldForTheOwnersAnswerKeepsTheAutomaticStepOut) {
  turn_on_due();
  pricing_held_ = true;
  const auto held = tick();
  EXPECT_FALSE(held.automatic_step_ran);
  EXPECT_EQ(std::count(ran_.begin(), ran_.end(), "automatic"), 0) << ::testing::PrintToString(ran_);
  EXPECT_NE(std::find(ran_.begin(), ran_.end(), "extension"), ran_.end()) << ::testing::PrintToString(ran_);
  ran_.clear();
  pricing_held_ = false;
  EXPECT_TRUE(tick().automatic_step_ran);
  EXPECT_EQ(std::count(ran_.begin(), ran_.end(), "automatic"), 1) << ::testing::PrintToString(ran_);
}

TEST_F(RecordedTickSteps, NoFreshCycleWithoutTheScopePermissionOrASessionForItsRigs) {
  turn_on_due();
  scope_permits_ = false;
  EXPECT_TRUE(tick().gate_passed);
  EXPECT_EQ(ran_, (std::vector<std::string>{"feed(account work)", "scope", "extension"}));

  ran_.clear();
  scope_permits_ = true;
  session_allows_rigs_ = false;
  EXPECT_TRUE(tick().gate_passed);
  EXPECT_EQ(ran_, (std::vector<std::string>{"feed(account work)", "scope", "extension"}));
}

TEST_F(RecordedTickSteps, ADueVerificationCheckRunsTheScopeUpkeepAsAccountWork) {
  verification_due_ = true;
  const auto report = tick();
  ASSERT_TRUE(report.gate_passed);
  // No cycle is due: the re-check runs, and no automatic step.
  EXPECT_EQ(ran_, (std::vector<std::string>{"feed(account work)", "scope(check due)", "extension"}));
  EXPECT_FALSE(report.automatic_step_ran);
  EXPECT_TRUE(service_->log().empty());
  EXPECT_TRUE(mrr_->requests().empty());

  ran_.clear();
  verification_due_ = false;
  EXPECT_FALSE(tick().gate_passed);
  EXPECT_TRUE(ran_.empty());
}

// What a preparation step renewed is shown at once: the pricing readiness
// is rebuilt after a step that ran, and its failure is reported.
TEST_F(RecordedTickSteps, APreparationStepThatRanRebuildsThePricingReadiness) {
  account_.preparation_deadline = now_;
  tick();
  EXPECT_EQ(ran_.front(), "verify");
  EXPECT_EQ(std::count(ran_.begin(), ran_.end(), "summary"), 0);

  ran_.clear();
  preparation_stepped_ = true;
  account_.preparation_deadline = now_;
  auto report = tick();
  ASSERT_GE(ran_.size(), 2u);
  EXPECT_EQ(ran_[0], "verify");
  EXPECT_EQ(ran_[1], "summary");
  EXPECT_FALSE(report.failure.has_value());

  ran_.clear();
  summary_fails_ = true;
  account_.preparation_deadline = now_;
  report = tick();
  ASSERT_TRUE(report.failure.has_value());
  EXPECT_EQ(report.failure->kind, StorageErrorKind::InvalidRequest);
}

// A status line that shows the preparation's sentence follows the step
// that changes it; one that shows anything else keeps it.
TEST_F(RecordedTickSteps, TheStatusLineFollowsThePreparationsSentenceItShows) {
  struct Case {
    const char* name;
    const char* shown;
    const char* after;
  };
  const Case cases[] = {
      {"the preparation's own sentence", "Checking the rigs.", "Reconnect the account."},
      {"another sentence", "Read-only refresh complete.", "Read-only refresh complete."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    worker_.shared_status->update([](SharedStatus& s) { s.status_text = "Checking the rigs."; });
    worker_.snapshot.status_text = c.shown;
    preparation_stepped_ = true;
    preparation_says_ = "Reconnect the account.";
    account_.preparation_deadline = now_;
    tick();
    EXPECT_EQ(worker_.snapshot.status_text, c.after);
  }
}

TEST_F(ProfileTick, ADueTickRunsOneCycleStepThatOnlyItsStopCancels) {
  RecoveryBackoff backoff;
  testing::FakeClock pacing;
  with_steps_ = true;
  steps_.automatic = [this, &pacing, &backoff](ProfileHandle& h, const std::atomic<bool>& shutdown) {
    AutomaticCycleEnvironment env;
    env.review = environment();
    env.pacing_clock = &pacing;
    env.stop_requested = &shutdown;
    env.resume_backoff = &backoff;
    return run_automatic_cycle(h, env);
  };
  // Automatic pricing rests each target for a cadence.
  ASSERT_TRUE(save_two_rig_policy());
  turn_on_due();
  const auto first = tick();
  ASSERT_TRUE(first.automatic_step_ran);
  ASSERT_FALSE(first.failure.has_value()) << static_cast<int>(first.failure->kind) << " " << profile_error_name(first.failure->profile.kind);
  // The cycle reviewed its target once; without an Apply road the priced
  // cycle stays open for the next step.
  const auto open = load_automation_head(handle()).value().active_cycle_id;
  ASSERT_TRUE(open.has_value());
  std::size_t recommends = 0;
  for (const auto& e : service_->log()) recommends += e.operation == "pricing_recommend" ? 1u : 0u;
  EXPECT_EQ(recommends, 1u);

  // A stop requested while the cycle is open reaches the cycle through the
  // tick: it is cancelled before any provider mutation.
  const std::size_t sent = service_->log().size();
  steps_.automatic = [inner = steps_.automatic](ProfileHandle& h, const std::atomic<bool>&) {
    const std::atomic<bool> stopping{true};
    return inner(h, stopping);
  };
  const auto stopped = tick();
  ASSERT_TRUE(stopped.automatic_step_ran);
  EXPECT_EQ(stopped.status_text, std::optional<std::string>("Automatic pricing stopped before a provider mutation."));
  EXPECT_FALSE(load_automation_head(handle()).value().active_cycle_id.has_value());
  EXPECT_EQ(service_->log().size(), sent);
  EXPECT_TRUE(mrr_->requests().empty());
}

TEST_F(ProfileTick, AnOpenCycleWhoseResumeKeepsFailingIsRetriedWithBackOffNotEveryTick) {
  RecoveryBackoff backoff;
  testing::FakeClock pacing;
  int resumes = 0;
  bool failing = false;
  with_steps_ = true;
  // The resume's reconciliation fails with a store failure, which no fake
  // server can bring about.
  struct FailingReconcile : CycleRoad {
    explicit FailingReconcile(int& count) : resumes(count) {}
    PricingStepResult<std::optional<std::string>> reconcile(ProfileHandle&, const std::string&, std::uint32_t,
                                                            std::int64_t) const override {
      ++resumes;
      return Err{PricingStepFailure::of(StorageError{StorageErrorKind::Io})};
    }
    int& resumes;
  };
  const FailingReconcile failing_road(resumes);
  steps_.automatic = [&](ProfileHandle& h, const std::atomic<bool>& shutdown) {
    AutomaticCycleEnvironment env;
    env.review = environment();
    env.pacing_clock = &pacing;
    env.stop_requested = &shutdown;
    env.resume_backoff = &backoff;
    if (failing) env.road = &failing_road;
    return run_automatic_cycle(h, env);
  };
  ASSERT_TRUE(save_two_rig_policy());
  turn_on_due();
  ASSERT_TRUE(tick().automatic_step_ran);
  ASSERT_TRUE(load_automation_head(handle()).value().active_cycle_id.has_value());

  // 200 ticks half a second apart: the resume fails at 0, 10, 30 and 70 s
  // only.
  failing = true;
  const std::size_t sent = service_->log().size();
  for (int i = 0; i < 200; ++i) {
    tick(500ms);
    worker_clock_.advance_monotonic(500ms);
  }
  EXPECT_EQ(resumes, 4);
  EXPECT_EQ(service_->log().size(), sent);
  EXPECT_TRUE(mrr_->requests().empty());
}

TEST(AutomaticStepAllowed, FollowsThePictureTheRigTestAndThePermission) {
  struct Case {
    bool stopped, resumable, due, rigs_ok, permission, runs;
  };
  const Case cases[] = {
      {false, false, false, true, true, false},  // nothing due
      {false, false, true, true, true, true},    // a fresh cycle with every gate open
      {false, false, true, true, false, false},  // the scope upkeep refused
      {false, false, true, false, true, false},  // the session does not allow the rigs
      {false, true, true, true, true, true},     // a resumable cycle with a current session
      {false, true, true, true, false, false},   // ... without one
      {true, false, true, false, false, true},   // a cycle left by a stop is always closed
      {true, true, true, false, true, false},    // stopped but resumable needs the rig test
  };
  for (const Case& c : cases) {
    TickPricingState picture;
    picture.open_cycle_while_stopped = c.stopped;
    picture.open_cycle_resumable = c.resumable;
    picture.cycle_step_due = c.due;
    EXPECT_EQ(automatic_step_allowed(picture, c.rigs_ok, c.permission), c.runs)
        << c.stopped << c.resumable << c.due << c.rigs_ok << c.permission;
  }
}

}  // namespace
}  // namespace bw
