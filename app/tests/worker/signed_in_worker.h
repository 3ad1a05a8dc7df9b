#pragma once
// The production worker with an account session as Sign in and a check-in
// leave it: a client of this installation against the fake ownership
// service, the session kept in the open profile's installation identity,
// and the rig verification environment holding the service's trusted keys.

#include <memory>
#include <string>
#include <vector>

#include "app/account/rigs/rig_verification.h"
#include "app/account/session/session_restore.h"
#include "app/tests/account/rigs/ownership_service.h"
#include "production_worker.h"
#include "profile/operations/session/retained_session_commit.h"

namespace bw::worker_test {

class SignedInWorker : public ProductionWorker {
 protected:
  // The worker restarted with the service its account session signs in
  // to. With `own_keys` false the rig verification keeps the worker's own
  // service keys and issuer.
  void sign_in(bool own_keys = true) {
    auto runtime = std::make_unique<AccountRuntime>();
    runtime->service = &service_;
    runtime_ = std::move(runtime);
    start_worker();
    if (!own_keys) return;
    RigVerificationEnvironment& environment = services_->rig_verification_environment();
    environment.keys = &keys_;
    environment.issuer = std::string(kServiceIssuer);
  }
  // Signed in on the open profile, which keeps the session (its
  // generation moves once, as a sign-in's does), and the shared status
  // showing a ready account.
  void account_ready() {
    ASSERT_TRUE(dispatcher_->is_profile_open() && opened_ != nullptr);
    const InstallationSigner& signer = testing::installation_signer();
    const RetainedAccountSession kept{"acct-1", std::string(32, 'A'), std::string(signer.session_id()),
                                      signer.activation_epoch()};
    AccountSession& session = ProfileAccountServicesTestPeer::account_runtime(*services_).session;
    if (!session.client) {
      auto identity = read_installation_identity(opened_->handle());
      ASSERT_TRUE(identity.ok());
      if (identity->retained_account_session == std::nullopt) {
        ASSERT_TRUE(commit_retained_session(opened_->handle(), kept).ok());
      }
      session.client = std::make_unique<SessionCheckinClient>(
          signer, std::vector<std::string>{std::string(kCheckinCapability)}, keys_, std::string(kServiceIssuer),
          service_);
      session.identity = {kept.startup_nonce, kept.session_id, kept.activation_epoch};
      session.restore_marker = retained_session_marker(kept);
    }
    worker_.shared_status->update([](SharedStatus& s) {
      s.account_session = true;
      s.account_verified = true;
      s.account_label = "acct-1";
    });
  }

  account_test::OwnershipService service_{clock_};
  TrustedKeySet keys_ = service_trusted_key_set(testing::service_key().public_key());
};

}  // namespace bw::worker_test
