#pragma once
// The production worker with an account session as a check-in leaves it:
// a client of this installation against the fake ownership service, and
// the rig verification environment holding the service's trusted keys.

#include <memory>
#include <string>
#include <vector>

#include "app/account/rigs/rig_verification.h"
#include "app/tests/account/rigs/ownership_service.h"
#include "production_worker.h"

namespace bw::worker_test {

class SignedInWorker : public ProductionWorker {
 protected:
  // With `own_keys` false the rig verification keeps the worker's own
  // service keys and issuer.
  void sign_in(bool own_keys = true) {
    auto runtime = std::make_unique<AccountRuntime>();
    const InstallationSigner& signer = testing::installation_signer();
    runtime->service = &service_;
    runtime->session.client = std::make_unique<SessionCheckinClient>(
        signer, std::vector<std::string>{std::string(kCheckinCapability)}, keys_, std::string(kServiceIssuer),
        service_);
    runtime->session.identity = {"nonce", signer.session_id(), signer.activation_epoch()};
    runtime_ = std::move(runtime);
    start_worker();
    if (!own_keys) return;
    RigVerificationEnvironment& environment = services_->rig_verification_environment();
    environment.keys = &keys_;
    environment.issuer = std::string(kServiceIssuer);
  }
  // The shared status showing a ready account.
  void account_ready() {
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
