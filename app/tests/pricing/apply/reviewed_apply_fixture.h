#pragma once
// The manual Apply of one rig on one real profile: a signed Review stored by
// the Review road against the fake pricing service, the permit chain's own
// listing service, the fake MRR listing the reviewed rig with automatic
// pricing off, the provider nonce store and the marketplace access. The
// admission is the product's own; the fixture scripts only the account
// side (the rig's context, its listing as MRR holds it, the identity probe).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/pricing/apply/apply_admission.h"
#include "app/pricing/apply/apply_run.h"
#include "app/pricing/recovery_backoff.h"
#include "app/pricing/review/signed_review.h"
#include "app/tests/pricing/apply/scripted_pacing_wait.h"
#include "app/tests/pricing/automatic/listing_road_fixture.h"
#include "app/tests/pricing/review/review_fixture.h"
#include "app/tests/pricing/scripted_pricing_account.h"
#include "testing/fake_mrr/fake_mrr.h"

namespace bw::apply_test {

// The rig the Review fixture's service prices, and its signed candidate: a
// 20 % rise on the listed 0.0001.
inline constexpr const char* kReviewedRig = "123456";
inline constexpr const char* kReviewedPrice = "0.00012";

class ReviewedApply : public automatic_test::ListingRoadProfile<review_test::ReviewProfile> {
 protected:
  void SetUp() override {
    ListingRoadProfile::SetUp();
    open_owner_mrr({kReviewedRig}, std::string("0.0001"));

    open_listing_service(service_binding(context_for(kReviewedRig)));
    open_marketplace_access(owner_credentials(), [this](std::uint64_t seconds) { advance(seconds); });
    // The readback waits out the write's pacing only once a test asks;
    // until then a write is sent but not yet settled.
    readback_wait_ = testing::scripted_pacing_wait([this](std::uint64_t seconds) {
      if (!readback_waits_) return false;
      advance(seconds);
      return true;
    });
    access_->pacing_wait = readback_wait_.get();

    admission_account_.context = [this](const std::string& rig, const std::string&,
                                        std::uint64_t) -> std::optional<PreparedPricingContext> {
      return context_for(rig);
    };
    admission_account_.listing = [this](const std::string& rig, const std::string&) {
      return std::optional<ListingSnapshot>(listed_snapshot(rig));
    };
    admission_account_.identity = [this](const std::string& userid) -> StorageResult<bool> {
      probed_.push_back(userid);
      return validated_;
    };
    fresh_review_.emplace(handle(), environment());
  }

  // The owner reads a Review before applying it: its signed reply outlives
  // the readback's pacing waits and expires only when a test moves the
  // clocks well on.
  testing::FakeServiceSession service_session() const override {
    testing::FakeServiceSession session = testing::test_service_session();
    session.reply_lifetime_seconds = 600;
    return session;
  }

  // A stored signed Review of the rig whose recommendation names the owner
  // economics the first Review synchronized, as the service does.
  std::string reviewed() {
    save_controls({kReviewedRig});
    EXPECT_TRUE(review().ok());
    name_synchronized_economics(kReviewedRig);
    return reviewed_again();
  }

  // Another signed Review under the same controls and economics.
  std::string reviewed_again() {
    auto outcome = review();
    EXPECT_TRUE(outcome.ok());
    EXPECT_TRUE(outcome.ok() && outcome->request_id.has_value());
    return outcome.ok() && outcome->request_id ? *outcome->request_id : std::string();
  }

  // The product's admission of the manual road, built for each command.
  SingleRigAdmission& admission() {
    ApplyAdmissionEnvironment env;
    env.account = &admission_account_;
    env.fresh_review = &*fresh_review_;
    env.credentials = owner_credentials();
    env.clock = &worker_clock_;
    env.random = &random_;
    return admission_.emplace(handle(), std::move(env));
  }

  // The controller's Apply road as the worker builds it for one command.
  SingleRigApply road(bool with_journal_binding = true) {
    return SingleRigApply(ApplyRoadParts{
        handle(), *session_, *access_,
        with_journal_binding ? std::optional<NonceStoreBinding>(journal_binding_) : std::nullopt, backoff_,
        monotonic_, cycle_active_, admission()});
  }

  // Every wall clock moves together; the pacing clock of the nonce store too.
  void advance(std::uint64_t seconds) {
    advance_road_clocks(seconds);
  }

  // The worker's wait for the readback's pacing, on the test clocks.
  void wait_out_pacing() { readback_waits_ = true; }

  // Nothing went to the permit chain or to MRR.
  bool nothing_sent() const { return listing_service_->log().empty() && mrr_->requests().empty(); }

  testing::ScriptedPricingAccount admission_account_;
  std::optional<SingleRigReview> fresh_review_;
  std::optional<SingleRigAdmission> admission_;
  // The identity probes the admission sent, one for each admission that
  // reached it.
  std::vector<std::string> probed_;
  bool validated_ = true;
  bool readback_waits_ = false;
  RecoveryBackoff backoff_;
  std::uint64_t monotonic_ = 1000;
  bool cycle_active_ = false;
};

}  // namespace bw::apply_test
