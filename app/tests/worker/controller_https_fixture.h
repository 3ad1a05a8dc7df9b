#pragma once
// The owner's rig controller actions over loopback HTTPS against the fake
// maker's service: a side-operations profile, the real service endpoint and
// signed client on a connected session, and a verified context that holds
// the controller fixture's rig at kGeneration. A suite says which session
// the service runs and adds its own responders.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app/account/controller/controller_actions.h"
#include "app/account/controller/rig_readiness.h"
#include "client/service/service_api.h"
#include "client/transport/service_transport.h"
#include "core/protocol/service_identity.h"
#include "core/tests/controller/controller_fixture.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/tests/operations/side/side_operations_fixture.h"
#include "testing/fake_clock.h"
#include "testing/fake_service/fake_service.h"
#include "testing/test_keys.h"

namespace bw::controller_https_test {

inline constexpr std::uint64_t kNow = 1'800'000'000;
inline constexpr std::uint64_t kGeneration = 7;

class ControllerHttpsRoad : public side_ops_test::SideOperations {
 protected:
  static void SetUpTestSuite() { pki_ = new testing::TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  void SetUp() override {
    SideOperations::SetUp();
    service_clock_ = std::make_shared<testing::FakeClock>(kNow);
    clock_.set_wall_seconds(static_cast<std::int64_t>(kNow));
    service_ = std::make_unique<testing::FakeService>(*pki_, service_clock_, service_session());
    answer_requests();
    HttpAgentConfig trust;
    trust.ca_bundle_path = pki_->ca_bundle_path();
    trust.resolve = {service_->resolve_entry()};
    auto endpoint =
        std::make_shared<HttpServiceEndpoint>(service_->origin(), build_service_agent(trust), service_clock_);
    keys_ = service_trusted_key_set(testing::service_key().public_key());
    account_.shared_status = std::make_shared<SharedStatusCell>();
    account_.clock = &clock_;
    account_.client = std::make_unique<SignedServiceClient>(
        SignedServiceSession{testing::kTestSessionId, controller_test::kAccountId, testing::kTestActivationEpoch},
        testing::installation_signer(), endpoint, keys_, clock_, std::string(kServiceIssuer));
    account_.client->set_session_connected(true);
    VerifiedRigContext context;
    context.account_id = controller_test::kAccountId;
    context.session_id = testing::kTestSessionId;
    context.grant_id = controller_test::kGrantId;
    context.activation_epoch = testing::kTestActivationEpoch;
    context.expires_at = kNow + kVerificationLifetimeSeconds;
    context.proof_rig_ids = {controller_test::kRigId};
    context.proof_ids = {controller_test::kProofId};
    context.rigs = {VerifiedRigEntry{controller_test::kRigId, "", kGeneration, 0, 0}};
    account_.verified_context = context;
    handle_.emplace(make_handle(std::string(kServiceIssuer), controller_test::kAccountId));
  }

  // The session the fake service runs.
  virtual testing::FakeServiceSession service_session() const { return testing::test_service_session(); }
  // Called once the service exists, before anything is sent to it.
  virtual void answer_requests() {}

  void act(ControllerActionKind action, std::uint64_t generation) {
    handle_controller_action(account_, *handle_, action, controller_test::kRigId, generation,
                             ActionStop{control_, cancel_}, system_random());
  }
  std::string message() const { return account_.shared_status->copy().value().rig_control_message; }
  static std::string installation_id() { return installation_hash_of(testing::installation_key().public_key()); }

  static inline testing::TestPki* pki_ = nullptr;
  std::shared_ptr<testing::FakeClock> service_clock_;
  testing::FakeClock clock_;
  std::unique_ptr<testing::FakeService> service_;
  TrustedKeySet keys_;
  AccountState account_;
  std::optional<ProfileHandle> handle_;
  CommandControl control_ = new_command_control();
  std::atomic<bool> cancel_{false};
};

}  // namespace bw::controller_https_test
