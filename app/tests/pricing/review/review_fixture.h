#pragma once
// A real profile with saved pricing controls and owner economics beside the
// fake maker's service (economics, premium scope and pricing over loopback
// HTTPS), and the account session's provider context stood in by a table.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/common/signed_service_client.h"
#include "app/pricing/pricing_controller.h"
#include "app/pricing/review/signed_review.h"
#include "app/tests/pricing/scripted_pricing_account.h"
#include "client/service/service_api.h"
#include "core/tests/economics/econ_exchange_fixture.h"
#include "core/util/random.h"
#include "profile/operations/economics/economics_operations.h"
#include "profile/operations/pricing/owner_economics_save.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/tests/operations/side/side_operations_fixture.h"
#include "testing/fake_clock.h"
#include "testing/fake_service/economics_script.h"
#include "testing/fake_service/fake_service.h"
#include "testing/fake_service/premium_script.h"
#include "testing/fake_service/pricing_script.h"
#include "testing/test_keys.h"

namespace bw::review_test {

inline constexpr std::uint64_t kNow = 1'800'000'000;
inline const std::string kAccount = "account-17";

class ReviewProfile : public side_ops_test::SideOperations {
 protected:
  static void SetUpTestSuite() { pki_ = new testing::TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  void SetUp() override {
    side_ops_test::SideOperations::SetUp();
    service_clock_ = std::make_shared<testing::FakeClock>(kNow);
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(kNow));
    service_ = std::make_unique<testing::FakeService>(*pki_, service_clock_, service_session());
    // The client's wall clock moves with the service's.
    service_->on_delay([this](std::uint64_t) {
      worker_clock_.set_wall_seconds(static_cast<std::int64_t>(service_clock_->now_unix_seconds()));
    });
    const PreparedPricingContext base = context_for("123456");
    testing::PricingScenario pricing;
    pricing.session = service_binding(base);
    pricing_ = std::make_unique<testing::FakePricingService>(*service_, pricing);
    economics_ = std::make_unique<testing::FakeEconomicsService>(
        *service_, testing::EconomicsSession{base.account_id, base.client_id, base.startup_nonce, base.grant_id});
    premium_ = std::make_unique<testing::FakePremiumService>(
        *service_, testing::PremiumSession{base.account_id, base.client_id, base.startup_nonce});

    HttpAgentConfig trust;
    trust.ca_bundle_path = pki_->ca_bundle_path();
    trust.resolve = {service_->resolve_entry()};
    auto endpoint =
        std::make_shared<HttpServiceEndpoint>(service_->origin(), build_service_agent(trust), service_clock_);
    keys_ = service_trusted_key_set(testing::service_key().public_key());
    client_ = std::make_unique<SignedServiceClient>(
        SignedServiceSession{testing::kTestSessionId, kAccount, testing::kTestActivationEpoch},
        testing::installation_signer(), endpoint, keys_, worker_clock_, std::string(kServiceIssuer));
    handle_.emplace(make_handle(std::string(kServiceIssuer), kAccount));
  }

  // Who the fake service believes it talks to; a fixture whose service
  // replies name the profile's own account sets that account here.
  virtual testing::FakeServiceSession service_session() const { return testing::test_service_session(); }

  // The session a fake service script is bound to: the account session of
  // `base` at MRR; the rig members come from each request.
  static Binding service_binding(const PreparedPricingContext& base) {
    Binding session;
    session.account_id = base.account_id;
    session.client_id = base.client_id;
    session.session_id = base.session_id;
    session.activation_epoch = base.activation_epoch;
    session.startup_nonce = base.startup_nonce;
    session.grant_id = base.grant_id;
    session.provider = "miningrigrentals";
    session.provider_userid = base.provider_userid;
    return session;
  }

  ProfileHandle& handle() { return *handle_; }
  std::uint64_t generation() { return SideOperations::generation(*handle_); }

  PreparedPricingContext context_for(const std::string& rig_id) {
    PreparedPricingContext c;
    c.account_id = kAccount;
    c.client_id = "client-desktop-1";
    c.session_id = testing::kTestSessionId;
    c.activation_epoch = testing::kTestActivationEpoch;
    c.startup_nonce = "startup-nonce-1";
    c.grant_id = "grant-42";
    c.provider_userid = "4242";
    c.rig_id = rig_id;
    c.generation = 3;
    c.proof_id = "proof-" + rig_id;
    c.context_id = "context-" + rig_id;
    c.observation_digest = std::string(64, 'a');
    c.client = client_.get();
    c.signer = &testing::installation_signer();
    return c;
  }

  // Controls for these rigs (BTC, 1.5 to 9 USD/day) and economics for each.
  void save_controls(const std::vector<std::string>& rigs, std::optional<std::uint32_t> cadence = std::nullopt) {
    PricingPolicyInput in;
    in.cadence_seconds = cadence;
    // The fake service's candidate 0.00012 is a 20 % rise on the listed 0.0001.
    in.max_step_percent = "20";
    in.rig_ids = rigs;
    for (const std::string& rig : rigs) in.bounds.push_back(PolicyBoundInput{rig, "1.5", "9", true, "BTC"});
    in.minimum_rental_hours = 3;
    in.generation = generation();
    PricingControllerView scratch;
    ASSERT_TRUE(save_pricing_policy(scratch, handle(), kNow - 100, in, in.rig_ids).ok());
    for (const std::string& rig : rigs) {
      ASSERT_TRUE(save_owner_economics(handle(), generation(), rig, econ_test::owner_document(), kNow - 50).ok());
    }
  }

  ReviewEnvironment environment() {
    ReviewEnvironment env;
    account_.context = [this](const std::string& rig, const std::string& currency,
                              std::uint64_t) -> std::optional<PreparedPricingContext> {
      prepared_.push_back(rig + "/" + currency);
      if (unpreparable_.count(rig) != 0) return std::nullopt;
      return context_for(rig);
    };
    account_.client = [this] { return client_.get(); };
    env.session = &account_;
    env.reconcile = testing::reconciler_of(reconciler_, reconcile_);
    env.clock = &worker_clock_;
    env.random = &random_;
    return env;
  }

  // From now on the fake service's recommendations name the owner economics
  // the last Review synchronized for `rig`, as the service does.
  void name_synchronized_economics(const std::string& rig) {
    auto view = load_owner_economics(handle(), rig);
    EXPECT_TRUE(view.ok() && *view && (*view)->server);
    if (view.ok() && *view && (*view)->server) {
      const auto& head = *(*view)->server;
      testing::PricingEconomicsHead named;
      named.economics_reference = head.economics_reference.value_or("");
      named.effective_settings_digest = head.effective_settings_digest.value_or("");
      named.commercial_policy_digest = head.commercial_policy_digest.value_or("");
      pricing_->set_economics(named);
    }
  }

  StorageResult<ReviewOutcome> review() { return review_single_rig(handle(), environment(), generation()); }

  // The names of the accepted calls, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> names;
    for (const auto& entry : service_->log()) {
      if (entry.rejection.empty()) names.push_back(entry.operation.empty() ? entry.path : entry.operation);
    }
    return names;
  }

  std::vector<Pending> pending() {
    auto listed = list_pending_pricing_requests(handle());
    EXPECT_TRUE(listed.ok());
    return listed.ok() ? *listed : std::vector<Pending>{};
  }

  static testing::TestPki* pki_;
  std::shared_ptr<testing::FakeClock> service_clock_;
  testing::FakeClock worker_clock_;
  std::unique_ptr<testing::FakeService> service_;
  std::unique_ptr<testing::FakePricingService> pricing_;
  std::unique_ptr<testing::FakeEconomicsService> economics_;
  std::unique_ptr<testing::FakePremiumService> premium_;
  TrustedKeySet keys_;
  std::unique_ptr<SignedServiceClient> client_;
  // Request ids must not repeat over many signings: the service keys its
  // records by them.
  SystemRandom random_;
  std::optional<ProfileHandle> handle_;
  std::set<std::string> unpreparable_;
  std::vector<std::string> prepared_;
  testing::ReconcileScript reconcile_;
  std::optional<testing::ScriptedReconciler> reconciler_;
  testing::ScriptedPricingAccount account_;
};

inline testing::TestPki* ReviewProfile::pki_ = nullptr;

}  // namespace bw::review_test
