#pragma once
// The Review -> Apply road with the account session holding what check-in,
// rig verification and the controller lease leave for one rig: a checked-in
// session whose check-in client never sends, a connected signed client,
// the rig's verification and its live lease.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/tests/account/session/account_session_fixture.h"
#include "app/tests/worker/review_apply_road.h"
#include "app/account/controller/rig_readiness.h"

namespace bw::review_test {

class HeldSessionRoad : public ReviewApplyRoad {
 protected:
  // The session's check-in client refers to `unreachable_`, which goes first.
  void TearDown() override {
    ReviewApplyRoad::TearDown();
    services_.reset();
  }

  // The session as the fakes know it for `c`'s rig, verified 30 s ago and
  // leased for the next 600 s.
  void hold_account_session(const PreparedPricingContext& c) {
    worker_.shared_status->update([&](SharedStatus& s) {
      s.account_session = true;
      s.account_verified = true;
      s.account_label = c.account_id;
    });
    AccountSession& session = account_runtime().session;
    session.client = std::make_unique<SessionCheckinClient>(
        testing::installation_signer(), std::vector<std::string>{std::string(kCheckinCapability)},
        service_trusted_key_set(testing::service_key().public_key()), std::string(kServiceIssuer), unreachable_);
    session.client->set_status({kSessionCheckedIn, std::nullopt});
    session.identity = {c.startup_nonce, c.session_id, c.activation_epoch};

    const std::uint64_t now = kNow;
    AccountState& state = account_state();
    state.shared_status = worker_.shared_status;
    state.clock = &worker_clock_;
    state.client = std::make_unique<SignedServiceClient>(
        SignedServiceSession{c.session_id, c.account_id, c.activation_epoch}, testing::installation_signer(),
        endpoint_, keys_, worker_clock_, std::string(kServiceIssuer));
    state.client->set_session_connected(true);
    VerifiedRigContext verified{c.account_id, c.session_id, c.grant_id, c.provider_userid, c.activation_epoch,
                                now - 30 + kVerificationLifetimeSeconds, {c.rig_id}, {c.proof_id}, {}};
    verified.rigs.push_back(VerifiedRigEntry{c.rig_id, "", c.generation, now - 10, 0});
    state.verified_context = verified;
    LiveController live;
    live.lease.rig_id = c.rig_id;
    live.lease.account_id = c.account_id;
    live.lease.grant_id = c.grant_id;
    live.lease.session_id = c.session_id;
    live.lease.activation_epoch = c.activation_epoch;
    live.lease.generation = c.generation;
    live.lease.expires_at = now + 600;
    live.local_deadline = worker_clock_.monotonic() + std::chrono::seconds(600);
    state.live_controllers[c.rig_id] = live;
  }

  account_test::UnreachableService unreachable_;
};

}  // namespace bw::review_test
