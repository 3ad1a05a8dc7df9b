#pragma once
// A real profile on the production check-in road: the profile's account
// services over one loopback HTTPS endpoint of the fake maker's service,
// which answers check-ins.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/common/signed_service_client.h"
#include "app/tests/pricing/review/review_fixture.h"
#include "app/worker/handle_owner_read.h"
#include "app/worker/handle_profile.h"
#include "app/worker/profile_account_services.h"
#include "client/mrr/owner_data.h"
#include "profile/operations/session/retained_session_commit.h"
#include "testing/fake_clock.h"
#include "testing/fake_service/checkin_script.h"
#include "testing/test_keys.h"
#include "testing/worker_driver/fake_worker_seams.h"
#include "testing/worker_driver/profile_account_services_test_peer.h"

namespace bw::review_test {

class ProfileCheckin : public ReviewProfile {
 protected:
  void SetUp() override {
    ReviewProfile::SetUp();
    checkins_ = std::make_unique<testing::FakeCheckinService>(*service_);
    HttpAgentConfig trust;
    trust.ca_bundle_path = pki_->ca_bundle_path();
    trust.resolve = {service_->resolve_entry()};
    endpoint_ = std::make_shared<HttpServiceEndpoint>(service_->origin(), build_service_agent(trust), service_clock_);
    mrr_agent_ = std::make_unique<HttpAgent>(build_http_agent_with_config(HttpAgentConfig{}));
    make_services();

    worker_.shared_status = std::make_shared<SharedStatusCell>();
    worker_.owner_view = std::make_shared<OwnerViewHolder>();
    worker_.service_keys = keys_;
    profile_ = std::make_unique<HandleProfile>(std::move(*handle_));
    handle_.reset();
  }

  // As production builds them: one endpoint for the tick, the restore and
  // the signed client. Called again, a restart of the worker's services.
  void make_services() {
    ProfileAccountParts parts;
    parts.fallback = fake_account_roles(std::make_shared<SeamLog>());
    parts.owner_api = std::make_unique<HttpsMrrOwnerApi>(MrrLink{*mrr_agent_, reply_clock_, "https://127.0.0.1:1"});
    parts.owner_access = std::make_unique<HandleOwnerReadAccess>(
        HandleOwnerReadParts{nonce_store_path(), {}, nonce_services(), nullptr});
    parts.clock = &worker_clock_;
    parts.service = endpoint_;
    services_ = std::make_unique<ProfileAccountServices>(std::move(parts));
    auto runtime = std::make_unique<AccountRuntime>();
    runtime->service = endpoint_.get();
    runtime->random = &random_;
    services_->set_account_runtime(std::move(runtime));
  }

  // The profile's own identity keeps `retained` as its saved session; a
  // fresh profile keeps none.
  void retain(std::optional<RetainedAccountSession> retained) {
    if (!retained) return;
    ASSERT_TRUE(commit_retained_session(profile_->handle(), *retained).ok());
  }
  static RetainedAccountSession saved_session() {
    return RetainedAccountSession{"acct-1", std::string(32, 'A'), testing::kTestSessionId, 7};
  }

  void open_and_tick() {
    ASSERT_TRUE(services_->roles().owner->build_pricing_readiness_summary(worker_, profile_.get(), false));
    worker_clock_.advance_monotonic(std::chrono::seconds(1));
    (void)services_->roles().tick->run_profile_tick(worker_, profile_.get(), {}, shutdown_, worker_clock_.monotonic());
  }
  SharedStatus shared() const { return worker_.shared_status->copy().value(); }

  // What the services keep of the account and its session.
  AccountState& account_state() { return ProfileAccountServicesTestPeer::account_state(*services_); }
  AccountRuntime& account_runtime() { return ProfileAccountServicesTestPeer::account_runtime(*services_); }

  std::unique_ptr<testing::FakeCheckinService> checkins_;
  std::shared_ptr<HttpServiceEndpoint> endpoint_;
  std::unique_ptr<HttpAgent> mrr_agent_;
  testing::FakeClock reply_clock_{kNow};
  std::unique_ptr<ProfileAccountServices> services_;
  std::unique_ptr<HandleProfile> profile_;
  ProfileWorker worker_;
  std::atomic<bool> shutdown_{false};
};

}  // namespace bw::review_test
