// The signed listing collection on the production road, with the fake
// service reading the fake MRR as the real service reads it: the delegated
// reads arrive at MRR with the desktop's key, nonces and signatures, and the
// adopted snapshot shows MRR's own listing and current rental of the rig. A
// read MRR refuses fails the collect, and nothing is adopted.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "app/account/rigs/listing_scan.h"
#include "app/account/session/pricing_context.h"
#include "app/tests/worker/review_apply_road.h"

namespace bw::review_test {
namespace {

class SignedSnapshotRoad : public ReviewApplyRoad {
 protected:
  std::vector<std::string> mrr_targets() const {
    std::vector<std::string> targets;
    for (const auto& r : mrr_->requests()) targets.push_back(r.target);
    return targets;
  }
};

TEST_F(SignedSnapshotRoad, TheSnapshotShowsWhatTheMarketplaceAnswersTheDelegatedReads) {
  // MRR's listing moved on from the sample, and the rig is rented.
  Json rig = mrr_->rig(kRig).value();
  rig["price"]["BTC"]["price"] = "0.000115";
  rig["status"]["rented"] = true;
  mrr_->put_rig(rig);
  mrr_->put_rental(testing::FakeMrr::sample_rental("9001", rig));
  ASSERT_TRUE(sign_in_and_lease());
  const std::int64_t nonce_before = mrr_->last_nonce();
  const std::size_t requests_before = mrr_->requests().size();

  ASSERT_TRUE(collect_snapshot());
  // The collect itself sent the three reads, in order, with nonces MRR took.
  EXPECT_EQ(context_->marketplace_reads(), 3u);
  const std::vector<std::string> targets = mrr_targets();
  ASSERT_GE(targets.size(), requests_before + 3);
  EXPECT_EQ(std::vector<std::string>(targets.begin() + static_cast<std::ptrdiff_t>(requests_before),
                                     targets.begin() + static_cast<std::ptrdiff_t>(requests_before) + 3),
            (std::vector<std::string>{"/api/v2/whoami", "/api/v2/rig/mine?hashrate=true",
                                      "/api/v2/rental?type=owner&history=false&start=0&limit=25"}));
  EXPECT_GT(mrr_->last_nonce(), nonce_before);

  const auto& held = account_runtime().session.snapshot;
  ASSERT_TRUE(held.has_value());
  const ContextData& context = held->observation.context;
  ASSERT_EQ(context.listings.size(), 1u);
  const Listing& listing = context.listings[0];
  EXPECT_EQ(listing.rig_id, kRig);
  EXPECT_EQ(listing.advertised, (Capacity{"100.5", "TH"}));
  EXPECT_TRUE(listing.rented);
  ASSERT_EQ(listing.prices.size(), 2u);
  EXPECT_EQ(listing.prices[0], (CurrencyPrice{"BTC", "0.000115", true, false, std::nullopt}));
  EXPECT_EQ(context.active_api_total, 1u);
  ASSERT_EQ(context.contracts.size(), 1u);
  EXPECT_EQ(context.contracts[0].rental_id, "9001");
  EXPECT_EQ(context.contracts[0].paid, "0.0036");

  // The listing the write starts from is MRR's, with the paid rental.
  const auto before = held_listing_snapshot(account_runtime().session, kRig, "BTC");
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->price, "0.000115");
  EXPECT_FALSE(before->autoprice);
  ASSERT_TRUE(before->paid_rental.has_value());
  EXPECT_EQ(before->paid_rental->rental_id, 9001u);
}

// The pricing target of a rig rented now is classified on the rental the
// adopted snapshot holds: its grant found, with the context prepared.
TEST_F(SignedSnapshotRoad, ARentedRigsTargetIsReadyOnItsActiveRental) {
  const auto utc = [](std::uint64_t seconds) {
    const std::time_t at = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&at, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return std::string(text);
  };
  Json rig = mrr_->rig(kRig).value();
  rig["status"]["rented"] = true;
  mrr_->put_rig(rig);
  Json rental = testing::FakeMrr::sample_rental("9001", rig);
  const std::uint64_t now = worker_clock_.now_unix_seconds();
  rental["start"] = utc(now - 3600);
  rental["end"] = utc(now + 86400);
  mrr_->put_rental(rental);
  ASSERT_TRUE(hold_signed_snapshot());

  ASSERT_TRUE(services_->roles().owner->build_pricing_readiness_summary(worker_, profile_.get(), false));
  ASSERT_EQ(worker_.pricing_readiness.targets.size(), 1u);
  const PricingTargetReadiness& target = worker_.pricing_readiness.targets[0];
  ASSERT_TRUE(target.grant);
  EXPECT_EQ(target.grant->grant_id, "9001");
  EXPECT_EQ(target.grant->readiness, 0);
  EXPECT_EQ(target.state, TargetState::Ready);
  EXPECT_EQ(worker_.pricing_readiness.ready_count, 1u);
}

// The owner's refresh right after a signed snapshot meets the key's shared
// budget, which still holds that collection's reads. Nothing is sent before
// it drains; the snapshot a Review is made from stays held (and shown as
// verified) until a new read is stored to replace it; the refresh waits the
// budget out with its countdown and ends with a new snapshot, or, stopped
// during the wait, says so.
TEST_F(SignedSnapshotRoad, ARefreshPacedByTheSharedBudgetKeepsTheSnapshotAndWaitsTheBudgetOut) {
  ASSERT_TRUE(sign_in_and_lease());
  ASSERT_TRUE(run_account(account_command::RefreshObservation{{kRig}}).ok());
  ASSERT_EQ(status_text(), kSnapshotAdoptedText);
  const auto held_and_shown = [&] {
    return account_runtime().session.snapshot.has_value() && worker_.shared_status->copy()->observation_fresh;
  };

  // No way to wait in this run: the wait is named, nothing was sent, and
  // the snapshot stays.
  ASSERT_TRUE(run_account(account_command::RefreshObservation{{kRig}}).ok());
  EXPECT_EQ(status_text().rfind("Preparing snapshot: Waiting for the shared API budget or previous read to drain (", 0),
            0u)
      << status_text();
  EXPECT_EQ(context_->collects(), 1u);
  EXPECT_TRUE(held_and_shown());

  // Stopped during the wait.
  auto stopped = bw::testing::scripted_pacing_wait([](std::uint64_t) { return false; });
  services_->rig_verification_environment().pacing_wait = stopped.get();
  ASSERT_TRUE(run_account(account_command::RefreshObservation{{kRig}}).ok());
  EXPECT_EQ(status_text(), kScanStoppedDuringBudgetWaitText);
  EXPECT_EQ(context_->collects(), 1u);
  EXPECT_TRUE(held_and_shown());

  // Waited out: the snapshot stays held through the wait, then a new one.
  std::vector<std::uint64_t> waits;
  bool held_while_waiting = true;
  auto waited = bw::testing::scripted_pacing_wait([&](std::uint64_t seconds) {
    waits.push_back(seconds);
    held_while_waiting = held_while_waiting && held_and_shown();
    advance(seconds);
    return true;
  });
  services_->rig_verification_environment().pacing_wait = waited.get();
  ASSERT_TRUE(run_account(account_command::RefreshObservation{{kRig}}).ok());
  EXPECT_EQ(status_text(), kSnapshotAdoptedText);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_GT(waits[0], 0u);
  EXPECT_TRUE(held_while_waiting);
  EXPECT_EQ(context_->collects(), 2u);
  EXPECT_TRUE(held_and_shown());
}

// A closed profile's snapshot goes with it: after a reopen (no session,
// since a saved session is not restored twice in one run) nothing is held,
// and the rig detail does not read as a verified snapshot.
TEST_F(SignedSnapshotRoad, AClosedProfilesSnapshotIsNeitherHeldNorShown) {
  ASSERT_TRUE(hold_signed_snapshot());
  ASSERT_TRUE(worker_.shared_status->copy()->observed_from.has_value());
  services_->roles().tick->reset_account_state();
  EXPECT_FALSE(account_runtime().session.snapshot.has_value());
  const SharedStatus shown = *worker_.shared_status->copy();
  EXPECT_FALSE(shown.observed_from.has_value());
  EXPECT_FALSE(shown.observation_fresh);
  EXPECT_TRUE(shown.observation_rows.empty());
  EXPECT_NE(shown.observation_message, kSnapshotAdoptedText);
}

struct RefusedRead {
  const char* name;
  std::function<void(testing::FakeMrr&)> bend;
};

class SignedSnapshotRefused : public SignedSnapshotRoad, public ::testing::WithParamInterface<RefusedRead> {};

TEST_P(SignedSnapshotRefused, NothingIsAdopted) {
  ASSERT_TRUE(sign_in_and_lease());
  GetParam().bend(*mrr_);
  ASSERT_TRUE(run_account(account_command::RefreshObservation{{kRig}}).ok());
  EXPECT_NE(status_text(), kSnapshotAdoptedText);
  // The collect was sent once and reached MRR, which refused a read.
  EXPECT_EQ(context_->collects(), 1u);
  EXPECT_GE(context_->marketplace_reads(), 1u);
  EXPECT_FALSE(account_runtime().session.snapshot.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedSnapshotRefused,
    ::testing::Values(
        RefusedRead{"KeyRefused", [](testing::FakeMrr& m) { m.fail_next(testing::FakeMrrFault::Status401, "", "/whoami"); }},
        RefusedRead{"RigsUnavailable",
                    [](testing::FakeMrr& m) { m.fail_next(testing::FakeMrrFault::Status503, "5", "/rig/mine"); }},
        RefusedRead{"RentalsRefused",
                    [](testing::FakeMrr& m) { m.fail_next(testing::FakeMrrFault::Refused, "", "/rental"); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace bw::review_test
