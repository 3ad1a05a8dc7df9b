// The listing snapshot scan on a real profile: the twelve delegated reads
// reserved in the selected key's nonce store and signed with its secret,
// the signed collect record stored before the collect is sent, the
// observation confirmed by status and adopted into the rig detail; and the
// scan's main failures, each leaving the pending read as the service left
// it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/account/delegated/snapshot_adoption.h"
#include "app/account/rigs/listing_scan.h"
#include "app/presentation/status_setters.h"
#include "app/tests/account/delegated/context_collection_service.h"
#include "app/tests/worker/held_session_road.h"
#include "profile/operations/context/context_operations.h"
#include "testing/fake_service/context_script.h"

namespace bw::review_test {
namespace {

class ListingCollection : public HeldSessionRoad {
 protected:
  void SetUp() override {
    HeldSessionRoad::SetUp();
    PreparedPricingContext c = context_for(kRig);
    c.grant_id = std::string(32, 'b');  // the verification's 32-hex grant and proof
    c.proof_id = std::string(32, 'c');
    service_of_reads_ = std::make_unique<account_test::ContextCollectionService>(
        worker_clock_, account_test::ContextCollectionService::Identity{c.account_id, c.grant_id, c.provider_userid},
        account_.api_key, account_.api_secret);
    hold_account_session(c);
  }

  ScanOutcome scan(bool status_only = false) {
    ListingScanExchange exchange{
        scan_service_ != nullptr ? *scan_service_ : *service_of_reads_,
        keys_,
        kServiceIssuer,
        random_,
        credentials(),
        nullptr,
        nonce_store_path(),
        nonce_services()};
    ListingScanParts parts{account_runtime().session, account_state(), profile_->handle(),
                           stop_, cancel_, &exchange};
    return scan_listing_snapshots(parts, status_only ? std::vector<std::string>{} : std::vector<std::string>{kRig},
                                  status_only);
  }

  std::string status_text() const { return worker_.shared_status->copy()->status_text; }
  std::string guidance() const { return worker_.shared_status->copy()->observation_message; }
  bool pending() { return load_context_pending(profile_->handle()).value().has_value(); }

  std::unique_ptr<account_test::ContextCollectionService> service_of_reads_;
  ServiceApi* scan_service_ = nullptr;  // none: service_of_reads_
  std::atomic<bool> stop_{false};
  std::atomic<bool> cancel_{false};
};

TEST_F(ListingCollection, TheDelegatedReadIsCollectedConfirmedAndAdopted) {
  const std::int64_t last_mrr_nonce = mrr_->last_nonce();
  const ScanOutcome outcome = scan();
  ASSERT_EQ(outcome.result, ScanResult::Adopted) << status_text();
  EXPECT_EQ(status_text(), kSnapshotAdoptedText);
  // The rig detail no longer says it is gathering.
  EXPECT_EQ(guidance(), kSnapshotAdoptedText);

  // One challenge, one collect, one confirming status; the reads were signed
  // with fresh nonces of the saved key and none was sent from here.
  EXPECT_EQ(service_of_reads_->challenges.size(), 1u);
  ASSERT_EQ(service_of_reads_->collects.size(), 1u);
  EXPECT_EQ(service_of_reads_->statuses.size(), 1u);
  const Json delegated = parse_strict_json(service_of_reads_->collects[0]).value().at("payload").at("delegated");
  EXPECT_GT(std::stoll(delegated.at("whoami").at("nonce").get<std::string>()), last_mrr_nonce);
  EXPECT_EQ(mrr_->last_nonce(), last_mrr_nonce);

  const auto& held = account_runtime().session.snapshot;
  ASSERT_TRUE(held.has_value());
  ASSERT_EQ(held->scope.size(), 1u);
  EXPECT_EQ(held->scope[0].rig_id, kRig);
  ASSERT_EQ(held->observation.context.listings.size(), 1u);
  // Valid for its whole lifetime, so shown fresh for the 120 s cap.
  EXPECT_EQ(*held->fresh_until - held->adopted_at, std::chrono::seconds(120));
  // The rig detail shows what was observed, fresh for as long as it is held.
  const SharedStatus shown = *worker_.shared_status->copy();
  ASSERT_EQ(shown.observation_rows.size(), 1u);
  const RigDetail& row = shown.observation_rows[0];
  EXPECT_EQ(row.rig_id, kRig);
  EXPECT_EQ(row.price_lines, "0.0001 BTC/TH/day\nLTC disabled");
  EXPECT_EQ(row.provider_status.rfind("Provider status: active \u00B7 ", 0), 0u) << row.provider_status;
  EXPECT_EQ(row.current_rental,
            "No active rental in the complete active-owner snapshot. Future bookings are unverified.");
  EXPECT_EQ(row.delivery_points.size(), 1u);
  EXPECT_TRUE(shown.observation_fresh);
  EXPECT_EQ(shown.valid_until, held->observation.expires_at);
  EXPECT_EQ(shown.observed_from, held->observation.issued_at);
  EXPECT_FALSE(pending());
  EXPECT_FALSE(worker_.shared_status->copy()->extension_pending_read);

  // The read is history now: a check finds nothing awaiting.
  EXPECT_EQ(scan(true).result, ScanResult::NothingGathered);
  EXPECT_EQ(status_text(), kScanNothingAwaitingText);
}

// The same road over loopback HTTPS against the fake service, which hands
// the delegated reads to the marketplace's own check of each signature.
TEST_F(ListingCollection, OverLoopbackTheFakeServiceAcceptsTheDelegatedReads) {
  const PreparedPricingContext c = context_for(kRig);
  testing::ContextScript script;
  script.account_id = c.account_id;
  script.grant_id = std::string(32, 'b');
  script.provider_userid = c.provider_userid;
  std::size_t checked = 0;
  script.accept_delegated = [&](const Json& delegated) {
    const auto holds = [&](const Json& read, std::string_view path) {
      const Header expected = sign_mrr_request(account_.api_key, account_.api_secret,
                                               std::stoull(read.at("nonce").get<std::string>()), path);
      ++checked;
      return read.at("signature").get<std::string>() == expected.signature.view();
    };
    bool ok = delegated.at("api_key") == account_.api_key && holds(delegated.at("whoami"), "/whoami") &&
              holds(delegated.at("rig_mine"), "/rig/mine");
    for (const Json& page : delegated.at("rental_pages")) ok = ok && holds(page, "/rental");
    return ok;
  };
  testing::FakeContextService context(*service_, std::move(script));
  scan_service_ = endpoint_.get();

  ASSERT_EQ(scan().result, ScanResult::Adopted) << status_text();
  EXPECT_EQ(checked, 12u);
  EXPECT_EQ(context.collects(), 1u);
  EXPECT_EQ(context.statuses(), 1u);
  EXPECT_TRUE(account_runtime().session.snapshot.has_value());
  EXPECT_FALSE(pending());
}

// Over loopback, a read the fake service still runs is closed here once
// the key's collect has left its active window; the fake counts one collect.
TEST_F(ListingCollection, OverLoopbackAnEarlierReadIsClosedWithoutResending) {
  const PreparedPricingContext c = context_for(kRig);
  testing::ContextScript script;
  script.account_id = c.account_id;
  script.grant_id = std::string(32, 'b');
  script.provider_userid = c.provider_userid;
  testing::FakeContextService context(*service_, std::move(script));
  scan_service_ = endpoint_.get();
  context.set_running_statuses(2);

  ASSERT_EQ(scan().result, ScanResult::RetryChecked) << status_text();
  ASSERT_TRUE(pending());
  clock_.advance_seconds(36);  // the send budget's clock alone: the service still runs the read
  EXPECT_EQ(scan(true).result, ScanResult::NothingGathered) << status_text();
  EXPECT_EQ(status_text(), kScanEarlierDrainedText);
  EXPECT_FALSE(pending());
  EXPECT_EQ(context.collects(), 1u);
  EXPECT_EQ(context.statuses(), 2u);
}

struct FailureCase {
  const char* name;
  std::function<void(account_test::ContextCollectionService&)> bend;
  ScanResult result;
  std::size_t collects;
  bool pending_after;
};

class ListingCollectionFailure : public ListingCollection, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ListingCollectionFailure, KeepsOrClosesThePendingReadAsTheServiceLeftIt) {
  const FailureCase& c = GetParam();
  c.bend(*service_of_reads_);
  EXPECT_EQ(scan().result, c.result) << status_text();
  EXPECT_NE(guidance(), kSnapshotGatheringText);
  EXPECT_EQ(service_of_reads_->collects.size(), c.collects);
  EXPECT_EQ(pending(), c.pending_after);
  EXPECT_FALSE(account_runtime().session.snapshot.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListingCollectionFailure,
    ::testing::Values(
        FailureCase{"ChallengeRefused",
                    [](auto& s) { s.challenge_error = TransportError::denied(DenialReason::AccessDenied); },
                    ScanResult::Failed, 0, false},
        FailureCase{"ObservationNotVerifying", [](auto& s) { s.bad_observation_signature = true; },
                    ScanResult::Failed, 1, true},
        // Collected but not yet confirmed: kept for a check by status.
        FailureCase{"StatusStillRunning", [](auto& s) { s.running_statuses = 1; }, ScanResult::RetryChecked, 1,
                    true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A read left pending is checked by status only, and the collect is never
// sent again: a final status goes to history, a read the service cannot
// finish is closed here without an observation once the key's send is over,
// and any other failure keeps it for a later check.
struct EarlierReadCase {
  const char* name;
  std::function<void(account_test::ContextCollectionService&)> bend;
  std::uint64_t wait;  // seconds on every clock before the check
  ScanResult result;
  std::string_view text;  // empty: any
  bool pending_after;
};

class EarlierRead : public ListingCollection, public ::testing::WithParamInterface<EarlierReadCase> {};

TEST_P(EarlierRead, IsCheckedByStatusAndNeverResent) {
  const EarlierReadCase& c = GetParam();
  service_of_reads_->running_statuses = 1;
  ASSERT_EQ(scan().result, ScanResult::RetryChecked) << status_text();
  ASSERT_TRUE(pending());

  c.bend(*service_of_reads_);
  advance(c.wait);
  EXPECT_EQ(scan(true).result, c.result) << status_text();
  if (!c.text.empty()) {
    EXPECT_EQ(status_text(), c.text);
  }
  EXPECT_EQ(pending(), c.pending_after);
  EXPECT_EQ(worker_.shared_status->copy()->extension_pending_read, c.pending_after);
  EXPECT_EQ(service_of_reads_->collects.size(), 1u);
  EXPECT_EQ(service_of_reads_->statuses.size(), 2u);
  EXPECT_FALSE(account_runtime().session.snapshot.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EarlierRead,
    ::testing::Values(
        EarlierReadCase{"FinalStatusIsRecorded", [](auto&) {}, 0, ScanResult::NothingGathered, kScanEarlierSavedText,
                        false},
        EarlierReadCase{"ExpiredUnknownIsClosedLocally", [](auto& s) { s.running_statuses = 1; }, 40,
                        ScanResult::NothingGathered, kScanEarlierDrainedText, false},
        EarlierReadCase{"RetryLaterIsClosedLocally",
                        [](auto& s) { s.status_error = TransportError::unavailable(0); }, 40,
                        ScanResult::NothingGathered, kScanEarlierDrainedText, false},
        // The collect's send is still active in the key's budget: the read
        // is closed only after that wait.
        EarlierReadCase{"NotFinalWhileTheKeyIsSendingWaits", [](auto& s) { s.running_statuses = 1; }, 0,
                        ScanResult::RetryChecked, "", true},
        EarlierReadCase{"OtherFailureKeepsIt",
                        [](auto& s) { s.status_error = TransportError::denied(DenialReason::AccessDenied); }, 40,
                        ScanResult::Failed, "", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The service's Retry-After on the collect holds every send of the key: the
// read is closed locally, and the next scan waits instead of reserving.
TEST_F(ListingCollection, ACollectRetryAfterHoldsTheNextScan) {
  service_of_reads_->collect_error = TransportError::unavailable(300);
  (void)scan();
  ASSERT_TRUE(pending());
  service_of_reads_->collect_error.reset();

  advance(40);
  ASSERT_EQ(scan(true).result, ScanResult::NothingGathered) << status_text();
  EXPECT_EQ(status_text(), kScanEarlierDrainedText);

  const ScanOutcome next = scan();
  EXPECT_EQ(next.result, ScanResult::Retry) << status_text();
  EXPECT_EQ(next.seconds, 260u);
  EXPECT_EQ(service_of_reads_->collects.size(), 1u);
  EXPECT_FALSE(pending());
}

// A new snapshot replaces the one held. Where the held one, still current,
// covered a rig the new one leaves out, the sentence says so: a Review of
// that rig needs its snapshot again. One of the same rigs says nothing more.
TEST_F(ListingCollection, ANewSnapshotThatLeavesOutAHeldRigSaysSo) {
  ASSERT_EQ(scan().result, ScanResult::Adopted) << status_text();
  advance(40);
  ASSERT_EQ(scan().result, ScanResult::Adopted) << status_text();
  EXPECT_EQ(status_text(), kSnapshotAdoptedText);

  std::optional<HeldListingSnapshot>& held = account_runtime().session.snapshot;
  ASSERT_TRUE(held.has_value());
  held->scope.push_back(RigScope{"7", 1, std::string(32, 'd')});
  advance(40);
  ASSERT_EQ(scan().result, ScanResult::Adopted) << status_text();
  EXPECT_EQ(status_text(), std::string(kSnapshotAdoptedText) +
                               " It replaced the snapshot of rig 7, which a Review of it needs: refresh it again first.");
  EXPECT_EQ(guidance(), status_text());
}

}  // namespace
}  // namespace bw::review_test
