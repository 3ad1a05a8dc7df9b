// The automatic cycle step on a real profile against the fake maker's
// service, its Apply through the permit chain to the fake MRR, on stepped
// clocks: round robin over two targets, a passing market condition retried
// twice and then kept, a stop while a priced cycle is open, incomplete
// bounds, and a history row from the future.

#include "app/pricing/automatic/automatic_cycle.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pricing/automatic/cycle_apply.h"
#include "app/pricing/automatic/cycle_send_pacing.h"
#include "app/pricing/journal_rotation_step.h"
#include "app/pricing/review_support.h"
#include "app/tests/pricing/automatic/automatic_fixture.h"
#include "app/tests/pricing/automatic/listing_road_fixture.h"
#include "app/tests/pricing/journal_rotation_support.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/nonce_store_cache.h"
#include "profile/nonce_store/send_claim.h"
#include "profile/operations/pricing/price_execution_ops.h"
#include "profile/operations/send_pacing/paced_sends.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/tests/price_journal/exchanges/pricing_table_fixture.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/fake_service/economics_script.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using automatic_test::is_invalid;
using automatic_test::kCadence;
using automatic_test::kNow;

constexpr auto kStart = static_cast<std::int64_t>(kNow);

// The step's sentence once it wrote and settled `rig` at `price` BTC: the
// write named, then the cycle's own words.
std::string applied(const char* rig, const char* price) {
  return std::string("Automatic pricing wrote and settled rig ") + rig + " at " + price + " BTC. " +
         std::string(kAppliedSentence);
}

// The worker's road with its real quote and Apply; it stands in only for
// the failures of the reconciliation and the stop while the nonce store is
// readied that no fake server can bring about.
struct StandInRoad : CycleRoad {
  using Reconcile = std::function<PricingStepResult<std::optional<std::string>>(ProfileHandle&, const std::string&,
                                                                                std::uint32_t, std::int64_t)>;

  explicit StandInRoad(const CycleApplyParts* apply) : CycleRoad(nullptr, apply, nullptr) {}

  StorageStatus ready_nonce_store(ProfileHandle& h) const override { return ready ? ready(h) : Ok<StorageError>(); }
  PricingStepResult<std::optional<std::string>> reconcile(ProfileHandle& h, const std::string& cycle_id,
                                                          std::uint32_t cadence, std::int64_t now) const override {
    if (!reconciled) return std::optional<std::string>();
    return reconciled(h, cycle_id, cadence, now);
  }

  std::function<StorageStatus(ProfileHandle&)> ready;  // empty: nothing to ready
  Reconcile reconciled;                                 // empty: nothing to reconcile
};

// Rigs 7 and 9 listed at 0.0001 on the fake MRR; a settled cycle goes
// through the listing service's permit chain and writes the rig's price.
class AutomaticCycle : public automatic_test::ListingRoadProfile<automatic_test::AutomaticProfile> {
 protected:
  void SetUp() override {
    ListingRoadProfile::SetUp();
    open_owner_mrr({"7", "9"}, std::string(kListed));
    const CredentialReader credentials = owner_credentials();
    const Binding session = service_binding(context_for("7"));
    open_listing_service(session);
    open_marketplace_access(credentials, [this](std::uint64_t seconds) { advance(seconds); });

    for (const char* rig : {"7", "9"}) {
      ASSERT_TRUE(save_owner_economics(handle(), generation(), rig, econ_test::owner_document(), kNow - 50).ok());
    }
    // A price is named on the economics head the cycle's Review synchronized.
    testing::PricingScenario pricing;
    pricing.session = session;
    pricing.economics_of = [this](const std::string& rig) -> std::optional<testing::PricingEconomicsHead> {
      const auto identity = economics_->head_identity(rig);
      const auto reference = economics_->head_reference(rig);
      if (!identity || !reference) return std::nullopt;
      testing::PricingEconomicsHead head;
      head.economics_reference = *reference;
      head.effective_settings_digest = identity->effective_settings_digest;
      head.commercial_policy_digest = identity->commercial_policy_digest;
      return head;
    };
    pricing_ = std::make_unique<testing::FakePricingService>(*service_, pricing);

    add_cycle_apply_road(
        apply_parts_, [this](const std::string& rig) { return context_for(rig); },
        [this](const std::string& rig) { return listed_snapshot(rig); }, credentials);
    turn_on(kStart);
  }

  AutomaticCycleEnvironment environment() {
    AutomaticCycleEnvironment env;
    env.review = ReviewProfile::environment();
    env.review.rotation_thresholds = rotation_thresholds_;
    env.review.rotation_retry = rotation_retry_;
    env.pacing_clock = &pacing_clock_;
    env.stop_requested = &stop_;
    // Without the Apply a priced cycle stays open.
    env.road = apply_settles_ ? &road_ : &unapplied_road_;
    return env;
  }

  std::string listed_price(const std::string& rig) {
    return mrr_->rig(rig).value()["price"]["BTC"]["price"].get<std::string>();
  }

  // The Apply's permits the listing service granted.
  std::size_t permits() const { return listing_service_->accepted("pricing_permit").size(); }

  std::int64_t wall() { return static_cast<std::int64_t>(*worker_clock_.unix_seconds()); }
  void set_wall(std::int64_t at) {
    worker_clock_.set_wall_seconds(at);
    service_clock_->set_wall_seconds(static_cast<std::int64_t>(at));
  }
  // Moves every test clock on together, as the readback's pacing wait does.
  void advance(std::uint64_t seconds) {
    advance_road_clocks(seconds);
    pacing_clock_.advance(std::chrono::seconds(seconds));
  }

  // Every clock past what the last Apply's sends hold back of the next write.
  void pass_write_pacing() {
    auto wait = read_cycle_write_wait(handle());
    ASSERT_TRUE(wait.ok());
    advance(*wait);
  }

  // One step; its sentence, or "" for none.
  std::string step() {
    auto result = run_automatic_cycle(handle(), environment());
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message) << " kind "
                             << (result.ok() || !result.error().error ? -1 : int(result.error().error->kind));
    if (!result.ok()) return "<failed>";
    return result->value_or("");
  }

  std::vector<AutomationHistoryRow> history() {
    auto page = fetch_automation_history_page(handle(), std::nullopt, 256);
    EXPECT_TRUE(page.ok());
    return page.ok() ? page->entries : std::vector<AutomationHistoryRow>{};
  }

  std::string priced_rig(const AutomationHistoryRow& row) {
    auto target = load_cycle_target(cycle(row.cycle_id));
    return target.ok() && *target ? (*target)->rig_id : "";
  }

  static constexpr const char* kListed = "0.0001";
  static constexpr const char* kRaised = "0.00012";  // the fake service's candidate

  std::atomic<bool> stop_{false};
  bool apply_settles_ = true;
  CycleApplyParts apply_parts_;
  StandInRoad road_{&apply_parts_};
  CycleRoad unapplied_road_;
  RotationThresholds rotation_thresholds_;
  JournalRotationRetry* rotation_retry_ = nullptr;
};

// MRR refuses the batch's one item with its own reason: the cycle's line
// keeps its not-applied words and adds MRR's reason, which the journal keeps
// no place for; the write is sent once.
TEST_F(AutomaticCycle, ARefusedItemsReasonEndsTheCyclesLine) {
  bw::testing::FakeMrrModes modes;
  modes.refuse_batch_item = "Price below the minimum for this algorithm";
  mrr_->set_modes(modes);
  EXPECT_EQ(step(), std::string(kNotAppliedSentence) +
                        " MiningRigRentals said: Price below the minimum for this algorithm. Nothing was resent.");
  EXPECT_EQ(batches(), 1U);
  EXPECT_EQ(mrr_->writes_applied(), 0U);
  EXPECT_EQ(listed_price("7"), kListed);
}

TEST_F(AutomaticCycle, RoundRobinOverTwoTargets) {
  EXPECT_EQ(step(), applied("7", "0.00012"));
  const std::int64_t first_closed = wall();
  // Rig 9 has never been priced: due at once.
  EXPECT_EQ(head().due_at, static_cast<std::uint64_t>(first_closed));
  pass_write_pacing();
  EXPECT_EQ(step(), applied("9", "0.00012"));
  // Both rest now: the next start waits for rig 7's rest to end.
  EXPECT_EQ(step(), "");
  EXPECT_EQ(head().due_at, static_cast<std::uint64_t>(first_closed + kCadence));
  advance(static_cast<std::uint64_t>(first_closed + kCadence - wall()));
  // Rig 7 moves back down to where it was listed.
  pricing_->decide_next(testing::PricingDecision{"price", "within_policy", kListed});
  EXPECT_EQ(step(), applied("7", "0.0001"));

  const auto rows = history();
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(priced_rig(rows[0]), "7");
  EXPECT_EQ(priced_rig(rows[1]), "9");
  EXPECT_EQ(priced_rig(rows[2]), "7");
  for (const auto& row : rows) EXPECT_EQ(row.detail_code, kDetailApplied);
  EXPECT_EQ(service_->accepted("pricing_recommend").size(), 3U);
  // Each settled cycle was permitted once and wrote its rig once.
  EXPECT_EQ(permits(), 3U);
  EXPECT_EQ(batches(), 3U);
  EXPECT_EQ(listed_price("7"), kListed);
  EXPECT_EQ(listed_price("9"), kRaised);
}

TEST_F(AutomaticCycle, MarketWaitIsRetriedTwiceThenKept) {
  testing::PricingDecision wait;
  wait.decision = "hold";
  wait.reason = "market_stale";
  for (int i = 0; i < 3; ++i) pricing_->decide_next(wait);

  const std::string held = std::string(kHeldPrefix) + describe_pricing_refusal("market_stale");
  EXPECT_EQ(step(), held);
  EXPECT_EQ(head().due_at, static_cast<std::uint64_t>(kStart + 30));
  // Not before the 30 s are up.
  set_wall(kStart + 29);
  EXPECT_EQ(step(), "");
  set_wall(kStart + 30);
  EXPECT_EQ(step(), held);
  EXPECT_EQ(head().due_at, static_cast<std::uint64_t>(kStart + 60));
  set_wall(kStart + 60);
  EXPECT_EQ(step(), held);

  const auto rows = history();
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].detail_code, kDetailSignedRetry);
  EXPECT_EQ(rows[1].detail_code, kDetailSignedRetry);
  EXPECT_EQ(rows[2].detail_code, kDetailSignedHold);
  for (const auto& row : rows) EXPECT_EQ(priced_rig(row), "7");
  // The kept Hold rests rig 7; rig 9 has never been priced and is due now.
  EXPECT_EQ(head().due_at, static_cast<std::uint64_t>(kStart + 60));
  EXPECT_EQ(permits(), 0U);
  EXPECT_EQ(batches(), 0U);
  EXPECT_EQ(listed_price("7"), kListed);
}

TEST_F(AutomaticCycle, AHeldReasonIsKeptAtOnce) {
  testing::PricingDecision cooldown;
  cooldown.decision = "hold";
  cooldown.reason = "local_cooldown";
  pricing_->decide_next(cooldown);
  EXPECT_EQ(step(), std::string(kHeldPrefix) + describe_pricing_refusal("local_cooldown"));
  const auto rows = history();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].detail_code, kDetailSignedHold);
}

TEST_F(AutomaticCycle, StopWhileAPricedCycleIsOpenSendsNoPermit) {
  // Without the Apply the priced cycle stays open after its Review.
  apply_settles_ = false;
  EXPECT_EQ(step(), "");
  const auto open = head().active_cycle_id;
  ASSERT_TRUE(open);
  EXPECT_TRUE(cycle(*open).recommendation_request);

  stop_ = true;
  EXPECT_EQ(step(), kStoppedSentence);
  const AutomationCycle closed = cycle(*open);
  ASSERT_TRUE(closed.terminal);
  EXPECT_EQ(closed.terminal->outcome, CycleOutcome::Cancelled);
  EXPECT_EQ(closed.terminal->detail, kDetailCancelled);
  EXPECT_EQ(closed.held_code, std::string(kHeldAutomationStopped));
  EXPECT_FALSE(head().active_cycle_id);
  EXPECT_TRUE(service_->accepted("pricing_permit").empty());
  EXPECT_EQ(permits(), 0U);
  // Stopped: no new cycle starts.
  EXPECT_EQ(step(), "");
  EXPECT_EQ(history().size(), 1U);
}

// A stop that comes during a round trip of the Apply, after the cycle last
// looked at the flag, still sends MRR nothing: the execution closes as not
// sent (before its claim, or after the claim and before the provider's),
// and with a permit asked for the cycle closes in that same step as safely
// not sent, the listing as it was. Stopped, no further cycle starts.
class StopDuringApply : public AutomaticCycle, public ::testing::WithParamInterface<const char*> {};

TEST_P(StopDuringApply, SendsNoListingWriteAndClosesTheCycleNotSent) {
  const std::string call = GetParam();
  // The worker's one shutdown flag is both the cycle's stop and the
  // marketplace calls' cancel: both go up together, inside the call.
  listing_service_->on_delay([this](std::uint64_t) {
    stop_ = true;
    raise_cancel_flag(cancel_);
  });
  listing_service_->fail_next(call, testing::ServiceFault::delay(0));
  EXPECT_EQ(step(), std::string(kNotSentSentence));
  EXPECT_EQ(permits(), 1U);
  EXPECT_EQ(listing_service_->accepted("pricing_claim").size(), call == "pricing_claim" ? 1U : 0U);
  EXPECT_EQ(listing_service_->accepted("pricing_not_sent").size(), 1U);
  EXPECT_EQ(batches(), 0U);
  EXPECT_TRUE(mrr_->requests().empty());
  EXPECT_EQ(listed_price("7"), kListed);
  EXPECT_EQ(listed_price("9"), kListed);
  const auto rows = history();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].outcome, CycleOutcome::Held);
  EXPECT_EQ(cycle(rows[0].cycle_id).held_code, std::string(kHeldProviderNotSent));
  EXPECT_FALSE(head().active_cycle_id);
  auto executions = handle().load_open_price_executions();
  ASSERT_TRUE(executions.ok());
  ASSERT_EQ(executions->size(), 1U);
  EXPECT_EQ(executions->front().state, ExecutionState::TerminalNotSent);
  EXPECT_EQ(step(), "");
  EXPECT_EQ(history().size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(AutomaticCycle, StopDuringApply, ::testing::Values("pricing_permit", "pricing_claim"));

// A stop while the nonce store holds the listing write back (it waits up to
// 5 s for another sender): the write is never posted, and the execution
// closes as not sent in the same step instead of waiting on a readback the
// stop refuses.
TEST_F(AutomaticCycle, AStopDuringTheWritesNonceReservationClosesTheExecutionNotSent) {
  bool raised = false;
  // The nonce store reads its clock as it reserves; after the dispatch
  // claim, the next reservation is the listing write's.
  clock_.on_monotonic_read = [this, &raised] {
    if (raised || listing_service_->accepted("pricing_claim").empty()) return;
    raised = true;
    stop_ = true;
    raise_cancel_flag(cancel_);
  };
  EXPECT_EQ(step(), std::string(kNotSentSentence));
  clock_.on_monotonic_read = nullptr;
  EXPECT_TRUE(raised);
  EXPECT_EQ(listing_service_->accepted("pricing_claim").size(), 1U);
  EXPECT_EQ(listing_service_->accepted("pricing_not_sent").size(), 1U);
  EXPECT_EQ(batches(), 0U);
  EXPECT_EQ(listed_price("7"), kListed);
  auto executions = handle().load_open_price_executions();
  ASSERT_TRUE(executions.ok());
  ASSERT_EQ(executions->size(), 1U);
  EXPECT_EQ(executions->front().state, ExecutionState::TerminalNotSent);
  EXPECT_TRUE(handle().usable());
  const auto rows = history();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(cycle(rows[0].cycle_id).held_code, std::string(kHeldProviderNotSent));
  EXPECT_FALSE(head().active_cycle_id);
}

TEST_F(AutomaticCycle, AnOpenCycleWithoutARecommendationClosesOnResume) {
  install_index();
  open_cycle("cycle-crashed", kStart, 0);
  EXPECT_EQ(step(), kBeforeRecommendationSentence);
  const auto rows = history();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].detail_code, kDetailBeforeRecommendation);
  EXPECT_TRUE(service_->log().empty());
}

TEST_F(AutomaticCycle, IncompleteBoundsWriteNoCycleAndWaitACadence) {
  save_policy({"7", "9"});
  // Rig 11 joins the scope without a bound.
  auto built = build_automation_policy(policy_.policy_digest, policy_.created_at + 1, policy_.descriptor,
                                       policy_.controls, policy_.scope_kind, {"7", "9", "11"}, policy_.bounds);
  ASSERT_TRUE(built.ok());
  const AutomationPolicy incomplete = *built;
  auto saved = save_automation_policy(handle(), generation(), incomplete);
  ASSERT_TRUE(saved.ok()) << int(saved.error().kind) << " " << profile_error_name(saved.error().profile.kind);
  ASSERT_TRUE(enable_automation(handle(), generation(), revision(), incomplete.policy_digest, kStart).ok());
  ASSERT_TRUE(reschedule_automation(handle(), generation(), revision(), kStart, kStart - 1).ok());

  EXPECT_EQ(step(), kIncompleteBoundsWaitingSentence);
  EXPECT_EQ(head().due_at, static_cast<std::uint64_t>(kStart + kCadence));
  EXPECT_FALSE(head().backoff_until);
  EXPECT_FALSE(head().active_cycle_id);
  EXPECT_TRUE(history().empty());
  EXPECT_TRUE(service_->log().empty());
}

TEST_F(AutomaticCycle, AtTheJournalsReserveNoCycleStartsAndItWaitsACadence) {
  // A cycle stores its Review's two exchanges and may need a whole Apply
  // road's eight: with nine left of the table's limit it does not start.
  const std::uint64_t g = generation();
  handle_.reset();
  {
    SqliteConnection db = raw();
    pricing_test::fill_finished_exchanges(db, g, kMaxPricingRows - 9);
  }
  handle_.emplace(make_handle(std::string(kServiceIssuer), review_test::kAccount));
  EXPECT_EQ(step(), lifetime_limit_sentence(LifetimeLimit::PricingRows));
  EXPECT_EQ(head().due_at, static_cast<std::uint64_t>(kStart + kCadence));
  EXPECT_FALSE(head().active_cycle_id);
  EXPECT_TRUE(history().empty());
  EXPECT_TRUE(service_->log().empty());
  EXPECT_TRUE(handle().usable());
}

TEST_F(AutomaticCycle, NoCycleStartsOnTheStepThatRotatesADueJournal) {
  ASSERT_TRUE(start_price_journal(handle(), generation(), journal_binding_).ok());
  // One cycle leaves its Review's two finished exchanges and its Apply's
  // five (challenge, recommendation, permit, claim, settlement): due after
  // the first.
  rotation_thresholds_.finished_pricing_rows = 7;
  EXPECT_EQ(step(), applied("7", "0.00012"));
  const auto due_at = head().due_at;
  EXPECT_EQ(step(), "");
  EXPECT_FALSE(head().active_cycle_id);
  EXPECT_EQ(head().due_at, due_at);
  EXPECT_EQ(service_->accepted("pricing_recommend").size(), 1U);
  auto records = list_archive_segments(handle().store().connection(), handle().admission().binding);
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 1U);
  EXPECT_EQ((*records)[0].pricing_row_count, 7U);
  // The next step, once the write's pacing has passed, starts the due cycle
  // on the new live journal.
  pass_write_pacing();
  EXPECT_EQ(step(), applied("9", "0.00012"));
  EXPECT_EQ(service_->accepted("pricing_recommend").size(), 2U);
  EXPECT_EQ(history().size(), 2U);
}

// A segment that cannot be written (a folder squats on its temporary name,
// as any failure of the file would leave it): the rotation is tried once per
// step of its back-off (a cadence, then twice that), leaves no file of its
// own, says why once and keeps saying it in the summary, while the due
// cycles go on; once the name is free it seals. Every attempt fails, so the
// failures in a row count the attempts.
TEST_F(AutomaticCycle, AFailingRotationIsTriedOncePerBackOffStepWhilePricingGoesOn) {
  ASSERT_TRUE(start_price_journal(handle(), generation(), journal_binding_).ok());
  rotation_thresholds_.finished_pricing_rows = 7;
  JournalRotationRetry retry;
  rotation_retry_ = &retry;
  const std::string folder = handle().store().directory().final_path();
  const auto leftovers = [&] {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.is_regular_file() && entry.path().filename().string().starts_with(kArchiveSegmentPrefix)) ++n;
    }
    return n;
  };
  const auto later = [&](std::uint64_t seconds) {
    worker_clock_.advance_monotonic(std::chrono::seconds(seconds));
    advance(seconds);
  };
  EXPECT_EQ(step(), applied("7", "0.00012"));
  const std::string blocker = folder + "/" + archive_segment_temporary_name(1);
  ASSERT_TRUE(std::filesystem::create_directory(blocker));

  // The first attempt: refused, said, nothing left beside the profile.
  const std::string said = step();
  EXPECT_TRUE(said.starts_with("The finished price changes could not be archived: ")) << said;
  EXPECT_EQ(leftovers(), 0U);
  EXPECT_EQ(retry.failure_sentence(), said);
  EXPECT_EQ(JournalRotationRetryTestPeer::failures_in_a_row(retry), 1U);
  EXPECT_TRUE(handle().usable());

  // Within the wait nothing is written again and the due rig is priced.
  pass_write_pacing();
  EXPECT_EQ(step(), applied("9", "0.00012"));
  EXPECT_EQ(JournalRotationRetryTestPeer::failures_in_a_row(retry), 1U);
  EXPECT_EQ(step(), "");
  EXPECT_EQ(JournalRotationRetryTestPeer::failures_in_a_row(retry), 1U);

  // One cadence on: the second attempt fails without a second sentence, and
  // the cycle due then still starts.
  later(kCadence);
  EXPECT_EQ(step(), applied("7", "0.00012"));
  EXPECT_EQ(JournalRotationRetryTestPeer::failures_in_a_row(retry), 2U);
  EXPECT_EQ(leftovers(), 0U);

  // The wait doubled: one more cadence brings no attempt.
  later(kCadence);
  (void)step();
  EXPECT_EQ(JournalRotationRetryTestPeer::failures_in_a_row(retry), 2U);

  // Room again, and the wait over: the journal is sealed and the failure
  // is no longer said.
  std::filesystem::remove(blocker);
  later(kCadence);
  (void)step();
  auto records = list_archive_segments(handle().store().connection(), handle().admission().binding);
  ASSERT_TRUE(records.ok());
  EXPECT_EQ(records->size(), 1U);
  EXPECT_EQ(JournalRotationRetryTestPeer::failures_in_a_row(retry), 0U);
  EXPECT_FALSE(retry.failure_sentence());
  EXPECT_EQ(leftovers(), 1U);
  EXPECT_GE(history().size(), 3U);
}

// The rotation keeps away from a cycle still open, whoever asks for it.
TEST_F(AutomaticCycle, ARotationIsRefusedWhileACycleIsOpen) {
  ASSERT_TRUE(start_price_journal(handle(), generation(), journal_binding_).ok());
  apply_settles_ = false;
  (void)step();
  ASSERT_TRUE(head().active_cycle_id);
  auto rotated = rotate_price_journal(handle(), generation());
  ASSERT_FALSE(rotated.ok());
  ASSERT_EQ(rotated.error().kind, StorageErrorKind::Profile);
  EXPECT_EQ(rotated.error().profile.kind, ProfileErrorKind::Conflict);
  auto records = list_archive_segments(handle().store().connection(), handle().admission().binding);
  ASSERT_TRUE(records.ok());
  EXPECT_TRUE(records->empty());
  EXPECT_TRUE(handle().usable());
}

TEST_F(AutomaticCycle, AClockBeforeTheNewestClosingRefusesEveryStart) {
  EXPECT_EQ(step(), applied("7", "0.00012"));
  set_wall(kStart - 5);
  ASSERT_TRUE(reschedule_automation(handle(), generation(), revision(), kStart - 10, std::nullopt).ok());
  auto refused = run_automatic_cycle(handle(), environment());
  ASSERT_FALSE(refused.ok());
  ASSERT_TRUE(refused.error().error);
  EXPECT_TRUE(is_invalid(*refused.error().error));
  // The clock is the one at fault, and the window may say so.
  EXPECT_TRUE(is_clock_refusal(*refused.error().error));
  EXPECT_FALSE(head().active_cycle_id);
}

TEST_F(AutomaticCycle, AStopAsTheCycleStartsCancelsItBeforeAnyReview) {
  AutomaticCycleEnvironment env = environment();
  // The stop arrives while the nonce store is made ready.
  road_.ready = [this](ProfileHandle&) -> StorageStatus {
    stop_ = true;
    return Ok<StorageError>();
  };
  auto stopped = run_automatic_cycle(handle(), env);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(*stopped, std::string(kStoppedSentence));
  const auto rows = history();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].outcome, CycleOutcome::Cancelled);
  EXPECT_EQ(cycle(rows[0].cycle_id).held_code, std::string(kHeldAutomationStopped));
  EXPECT_TRUE(service_->log().empty());
}

TEST_F(AutomaticCycle, AFailingResumeBacksOff) {
  install_index();
  open_cycle("cycle-stuck", kStart, 0);
  RecoveryBackoff backoff;
  int reconciles = 0;
  AutomaticCycleEnvironment env = environment();
  env.resume_backoff = &backoff;
  road_.reconciled = [&](ProfileHandle&, const std::string&, std::uint32_t,
                         std::int64_t) -> PricingStepResult<std::optional<std::string>> {
    ++reconciles;
    return Err{PricingStepFailure::of(StorageError{StorageErrorKind::Io})};
  };
  EXPECT_FALSE(run_automatic_cycle(handle(), env).ok());
  // Not again before the first wait of 10 s has passed.
  worker_clock_.advance_monotonic(std::chrono::seconds(9));
  auto quiet = run_automatic_cycle(handle(), env);
  ASSERT_TRUE(quiet.ok());
  EXPECT_FALSE(*quiet);
  EXPECT_EQ(reconciles, 1);
  worker_clock_.advance_monotonic(std::chrono::seconds(1));
  EXPECT_FALSE(run_automatic_cycle(handle(), env).ok());
  EXPECT_EQ(reconciles, 2);
  EXPECT_EQ(head().active_cycle_id, std::string("cycle-stuck"));

  // Once the reconciliation goes through, the resume closes the cycle.
  road_.reconciled = nullptr;
  worker_clock_.advance_monotonic(std::chrono::seconds(20));
  auto closed = run_automatic_cycle(handle(), env);
  ASSERT_TRUE(closed.ok());
  EXPECT_EQ(*closed, std::string(kBeforeRecommendationSentence));
  EXPECT_FALSE(backoff.not_before());
}

TEST_F(AutomaticCycle, AResumeThatKeepsRefusingItsStateClosesAsFailedAndPricingGoesOn) {
  install_index();
  open_cycle("cycle-broken", kStart, 0);
  RecoveryBackoff backoff;
  AutomaticCycleEnvironment env = environment();
  env.resume_backoff = &backoff;
  StorageErrorKind failing = StorageErrorKind::Io;
  road_.reconciled = [&](ProfileHandle&, const std::string&, std::uint32_t,
                         std::int64_t) -> PricingStepResult<std::optional<std::string>> {
    return Err{PricingStepFailure::of(StorageError{failing})};
  };
  // Failures a retry may mend keep the cycle open however often they come.
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(run_automatic_cycle(handle(), env).ok());
    worker_clock_.advance_monotonic(std::chrono::seconds(300));
  }
  // A refused stored state: four more tries, then the cycle is closed.
  failing = StorageErrorKind::InvalidRequest;
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(run_automatic_cycle(handle(), env).ok());
    EXPECT_EQ(head().active_cycle_id, std::string("cycle-broken"));
    worker_clock_.advance_monotonic(std::chrono::seconds(300));
  }
  auto closed = run_automatic_cycle(handle(), env);
  ASSERT_TRUE(closed.ok());
  EXPECT_EQ(*closed, std::string(kResumeUnresolvableSentence));
  EXPECT_FALSE(head().active_cycle_id);
  const auto rows = history();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].outcome, CycleOutcome::Failed);
  EXPECT_EQ(rows[0].detail_code, kDetailResumeUnresolvable);
  EXPECT_EQ(cycle("cycle-broken").held_code, std::string(kHeldResumeUnresolvable));

  // The closing blocks nothing: the other rig is priced by the next step.
  EXPECT_EQ(step(), applied("9", "0.00012"));
  EXPECT_EQ(history().size(), 2U);
}

TEST_F(AutomaticCycle, AnUnresumableCycleWhoseMarkerNoLongerBindsClosesUnderItsIntegrityCode) {
  install_index();
  CycleStart start = open_cycle("cycle-unbound", kStart, std::nullopt);
  // A marker dated for another start never agrees with its cycle row.
  CycleStart other = start;
  other.started_at = kStart - 1;
  auto marker = build_single_target_marker(other, targets_.at(0));
  ASSERT_TRUE(marker.ok());
  ASSERT_TRUE(record_cycle_stage(handle(), generation(), "cycle-unbound", CollectionStage{*marker}).ok());
  RecoveryBackoff backoff;
  AutomaticCycleEnvironment env = environment();
  env.resume_backoff = &backoff;
  for (int i = 0; i < 4; ++i) {
    auto refused = run_automatic_cycle(handle(), env);
    ASSERT_FALSE(refused.ok());
    ASSERT_TRUE(refused.error().error);
    EXPECT_TRUE(is_invalid(*refused.error().error));
    // The stored marker's fault, never the clock's.
    EXPECT_FALSE(is_clock_refusal(*refused.error().error));
    worker_clock_.advance_monotonic(std::chrono::seconds(300));
  }
  auto closed = run_automatic_cycle(handle(), env);
  ASSERT_TRUE(closed.ok());
  EXPECT_EQ(*closed, std::string(kResumeUnresolvableSentence));
  const auto rows = history();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].outcome, CycleOutcome::Failed);
  EXPECT_EQ(rows[0].detail_code, "cycle_integrity_unbound_failed");
  EXPECT_EQ(cycle("cycle-unbound").held_code, std::string(kHeldMarkerIntegrity));
  // The history gate reads it as an integrity closing: one cadence of rest.
  EXPECT_EQ(step(), "");
  EXPECT_FALSE(head().active_cycle_id);
  set_wall(wall() + kCadence);
  EXPECT_EQ(step(), applied("7", "0.00012"));
}

TEST_F(AutomaticCycle, AResumeThatWasToldToWaitWaitsExactlyThatLong) {
  install_index();
  open_cycle("cycle-paced", kStart, 0);
  RecoveryBackoff backoff;
  int reconciles = 0;
  AutomaticCycleEnvironment env = environment();
  env.resume_backoff = &backoff;
  road_.reconciled = [&](ProfileHandle&, const std::string&, std::uint32_t,
                         std::int64_t) -> PricingStepResult<std::optional<std::string>> {
    ++reconciles;
    StorageError wait{StorageErrorKind::Profile};
    wait.profile = ProfileError{ProfileErrorKind::ProviderWait, 45};
    return Err{PricingStepFailure::of(wait)};
  };
  EXPECT_FALSE(run_automatic_cycle(handle(), env).ok());
  worker_clock_.advance_monotonic(std::chrono::seconds(44));
  EXPECT_TRUE(run_automatic_cycle(handle(), env).ok());
  EXPECT_EQ(reconciles, 1);
  worker_clock_.advance_monotonic(std::chrono::seconds(1));
  EXPECT_FALSE(run_automatic_cycle(handle(), env).ok());
  EXPECT_EQ(reconciles, 2);
}

// A resume the full profile disk refuses is paced at the first wait, never
// doubled, so the resume after space is freed is seconds away; a failure
// that is not the disk's still doubles from where it had reached.
TEST_F(AutomaticCycle, AResumeTheFullDiskRefusedGoesOnSoonOnceSpaceIsFreed) {
  install_index();
  open_cycle("cycle-disk", kStart, 0);
  RecoveryBackoff backoff;
  AutomaticCycleEnvironment env = environment();
  env.resume_backoff = &backoff;
  std::vector<std::uint64_t> tried_at;
  StorageError failing{StorageErrorKind::Io};
  road_.reconciled = [&](ProfileHandle&, const std::string&, std::uint32_t,
                         std::int64_t) -> PricingStepResult<std::optional<std::string>> {
    tried_at.push_back(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(worker_clock_.monotonic()).count()));
    return Err{PricingStepFailure::of(failing)};
  };
  // A step every second until the resume has been tried `count` times in
  // all; the seconds since the try before are answered.
  const auto tried = [&](std::size_t count) -> std::uint64_t {
    for (int i = 0; i < 1000 && tried_at.size() < count; ++i) {
      (void)run_automatic_cycle(handle(), env);
      if (tried_at.size() < count) worker_clock_.advance_monotonic(std::chrono::seconds(1));
    }
    EXPECT_EQ(tried_at.size(), count);
    return tried_at.size() < 2 ? 0 : tried_at.back() - tried_at[tried_at.size() - 2];
  };
  // Two failures of the store itself: 10 s, then 20 s.
  tried(1);
  EXPECT_EQ(tried(2), 10U);
  // Then the disk is full for five minutes: a try every 10 s, no more often.
  StorageError full{StorageErrorKind::Profile};
  full.profile = ProfileError{ProfileErrorKind::DiskFull};
  failing = full;
  EXPECT_EQ(tried(3), 20U);
  for (std::size_t n = 4; n < 3 + 300 / kRecoveryFirstWait; ++n) EXPECT_EQ(tried(n), kRecoveryFirstWait);
  EXPECT_EQ(head().active_cycle_id, std::string("cycle-disk"));
  // The disk has room again and the next try is 10 s after the last; the
  // store's own failure then doubles on from where it had reached.
  failing = StorageError{StorageErrorKind::Io};
  EXPECT_EQ(tried(tried_at.size() + 1), kRecoveryFirstWait);
  ASSERT_TRUE(backoff.not_before());
  EXPECT_EQ(*backoff.not_before() - tried_at.back(), 40U);
  // Once that wait has passed the resume goes through and closes the cycle.
  road_.reconciled = nullptr;
  worker_clock_.advance_monotonic(std::chrono::seconds(40));
  auto closed = run_automatic_cycle(handle(), env);
  ASSERT_TRUE(closed.ok()) << closed.error().message;
  EXPECT_EQ(*closed, std::string(kBeforeRecommendationSentence));
  EXPECT_FALSE(head().active_cycle_id);
  EXPECT_FALSE(backoff.not_before());
}

// A recommendation left retained by a reply that did not verify keeps its
// cycle open. While its recovery stays unresolved the owner reads why, and
// the resume backs off instead of asking the service again on every step.
TEST_F(AutomaticCycle, AnUnresolvedRecoveryBacksOffInsteadOfAskingOnEveryStep) {
  apply_settles_ = false;
  RecoveryBackoff backoff;
  AutomaticCycleEnvironment env = environment();
  env.resume_backoff = &backoff;
  const auto recoveries = [this] {
    std::size_t n = 0;
    for (const auto& entry : service_->log()) {
      if (entry.operation == "pricing_recover") ++n;
    }
    return n;
  };
  service_->fail_next("pricing_recommend", testing::ServiceFault::of(testing::ServiceFaultKind::BadSignature));
  ASSERT_TRUE(run_automatic_cycle(handle(), env).ok());
  const auto open = head().active_cycle_id;
  ASSERT_TRUE(open);

  service_->fail_next("pricing_recover", testing::ServiceFault::of(testing::ServiceFaultKind::BadSignature));
  auto unresolved = run_automatic_cycle(handle(), env);
  ASSERT_FALSE(unresolved.ok());
  EXPECT_FALSE(unresolved.error().error);
  EXPECT_EQ(unresolved.error().message, "The retained pricing recovery remains pending.");
  EXPECT_EQ(recoveries(), 1U);

  worker_clock_.advance_monotonic(std::chrono::seconds(9));
  auto quiet = run_automatic_cycle(handle(), env);
  ASSERT_TRUE(quiet.ok());
  EXPECT_FALSE(*quiet);
  EXPECT_EQ(recoveries(), 1U);

  // Once the first wait has passed, the same recovery is sent again and
  // closes the cycle.
  worker_clock_.advance_monotonic(std::chrono::seconds(1));
  auto recovered = run_automatic_cycle(handle(), env);
  ASSERT_TRUE(recovered.ok()) << recovered.error().message;
  EXPECT_EQ(*recovered, std::string(kRequestRecoveredSentence));
  EXPECT_EQ(recoveries(), 2U);
  EXPECT_TRUE(cycle(*open).terminal);
  EXPECT_TRUE(service_->accepted("pricing_permit").empty());
  EXPECT_EQ(permits(), 0U);
}

// The handle holds the key's provider nonce store, paced on the test's
// clock, just after the scope's renewal collected the provider context:
// its twelve sends hold the key's next identity read for 36 s.
class PacedAutomaticCycle : public AutomaticCycle {
 protected:
  void SetUp() override {
    AutomaticCycle::SetUp();
    const std::string folder = nonce_dir_.sub("authority");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    auto store = open_nonce_store_for_key(folder + "/provider-nonce.sqlite3", "api-key",
                                          NonceStoreServices{&pacing_clock_, nullptr, nonce_dir_.sub("locks")});
    ASSERT_TRUE(store.ok());
    // An owner read still active on the key: the cycle's probe is held
    // behind it. (A claimed collection would not hold it.)
    auto read = reserve_keyed_send(*store, kOwnerReadWeight);
    ASSERT_TRUE(read.ok());
    handle().nonce_stores().selected_key.emplace(std::move(store).value());
  }
  void TearDown() override {
    handle().nonce_stores().selected_key.reset();  // closed before its folder goes
    AutomaticCycle::TearDown();
  }

  std::string paced_step() {
    auto result = run_automatic_cycle(handle(), environment());
    EXPECT_TRUE(result.ok());
    return result.ok() ? result->value_or("") : "<failed>";
  }
  void pass_seconds(std::int64_t seconds) {
    set_wall(wall() + seconds);
    pacing_clock_.advance_seconds(static_cast<double>(seconds));
  }

  testing::TempDir nonce_dir_{"bw-cycle-pacing"};
};

TEST_F(PacedAutomaticCycle, AClaimedCollectionDoesNotHoldTheCycleBack) {
  const std::string folder = nonce_dir_.sub("collected");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  auto store = open_nonce_store_for_key(folder + "/provider-nonce.sqlite3", "api-key",
                                        NonceStoreServices{&pacing_clock_, nullptr, nonce_dir_.sub("locks-2")});
  ASSERT_TRUE(store.ok());
  auto collection = reserve_whoami_send(*store);
  ASSERT_TRUE(collection.ok());
  ASSERT_TRUE(claim_context_collect(*store, std::move(collection).value(), "collect-1", std::string(64, 'c')).ok());
  handle().nonce_stores().selected_key.emplace(std::move(store).value());
  EXPECT_EQ(paced_step(), applied("7", "0.00012"));
  EXPECT_EQ(service_->accepted("pricing_recommend").size(), 1U);
}

TEST_F(PacedAutomaticCycle, AFreshCycleAsksForItsRecommendationOnlyOnceItsWriteCouldGo) {
  // An ordinary wait, said as one: the cycle is not held.
  EXPECT_EQ(paced_step(),
            "Automatic pricing: Waiting for the shared API budget or previous read to drain (36s) before its next "
            "listing write.");
  // Still due, nothing started, nothing asked.
  EXPECT_FALSE(head().active_cycle_id);
  EXPECT_EQ(head().due_at, static_cast<std::uint64_t>(kStart));
  EXPECT_EQ(head().backoff_until, static_cast<std::uint64_t>(kStart + 36));
  EXPECT_TRUE(history().empty());
  EXPECT_TRUE(service_->log().empty());

  pass_seconds(35);
  EXPECT_EQ(paced_step(), "");
  EXPECT_TRUE(service_->log().empty());

  pass_seconds(1);
  EXPECT_EQ(paced_step(), applied("7", "0.00012"));
  EXPECT_EQ(service_->accepted("pricing_recommend").size(), 1U);
  EXPECT_EQ(permits(), 1U);
  EXPECT_EQ(listed_price("7"), kRaised);
  EXPECT_EQ(history().size(), 1U);
}

TEST_F(PacedAutomaticCycle, AnOpenCycleResumesWhileThePacingHolds) {
  install_index();
  open_cycle("cycle-open", kStart, 0);
  EXPECT_EQ(paced_step(), kBeforeRecommendationSentence);
  EXPECT_FALSE(head().active_cycle_id);
}

}  // namespace
}  // namespace bw
