#pragma once
// The part of an automatic profile that the roads through the whole permit
// chain share: listings on a fake MRR, the permit chain's own listing
// service under the same session and service key with its signed client
// and recovery session, and the marketplace access that writes and reads
// the listings back.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/pricing/apply/apply_admission.h"
#include "app/pricing/automatic/cycle_apply.h"
#include "app/pricing/cohort/cohort_member_apply.h"
#include "app/tests/pricing/apply/scripted_pacing_wait.h"
#include "app/tests/pricing/automatic/automatic_fixture.h"
#include "app/tests/pricing/scripted_pricing_account.h"
#include "client/service/service_api.h"
#include "core/protocol/binding.h"
#include "testing/fake_clock.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/fake_service/listing_script.h"

namespace bw::automatic_test {

template <class Profile>
class ListingRoadProfile : public Profile {
 protected:
  // The listing service bound to `session`, its client and the recovery
  // session on that client.
  void open_listing_service(const Binding& session) {
    testing::ListingScenario scenario;
    scenario.session = session;
    listing_service_ = std::make_unique<testing::FakeService>(*Profile::pki_, this->service_clock_);
    listing_ = std::make_unique<testing::FakeListingService>(*listing_service_, scenario);
    HttpAgentConfig trust;
    trust.ca_bundle_path = Profile::pki_->ca_bundle_path();
    trust.resolve = {listing_service_->resolve_entry()};
    auto endpoint = std::make_shared<HttpServiceEndpoint>(listing_service_->origin(), build_service_agent(trust),
                                                          this->service_clock_);
    listing_client_ = std::make_unique<SignedServiceClient>(
        SignedServiceSession{testing::kTestSessionId, review_test::kAccount, testing::kTestActivationEpoch},
        testing::installation_signer(), endpoint, this->keys_, this->worker_clock_, std::string(kServiceIssuer));
    session_.emplace(
        RecoverySession{*listing_client_, testing::installation_signer(), this->random_, this->keys_, this->worker_clock_});
  }

  // The access to the fake MRR with `reader`; the readback waits out
  // the write's pacing by moving the test clocks with `move_clocks`.
  void open_marketplace_access(CredentialReader reader, std::function<void(std::uint64_t)> move_clocks) {
    HttpAgentConfig mrr_agent;
    mrr_agent.timeout_seconds = 2;
    mrr_agent.ca_bundle_path = Profile::pki_->ca_bundle_path();
    mrr_agent.resolve = {mrr_->resolve_entry()};
    access_.emplace(MarketplaceAccess{mrr_agent, mrr_->api_base(), reply_clock_, std::move(reader),
                                      this->nonce_services(), this->nonce_store_path(), cancel_});
    readback_wait_ = bw::testing::scripted_pacing_wait([move_clocks = std::move(move_clocks)](std::uint64_t seconds) {
      move_clocks(seconds);
      return true;
    });
    access_->pacing_wait = readback_wait_.get();
  }

  // A cycle's single-rig Apply: admitted with each rig's context and held
  // listing from `context_of` and `listing_of`, then priced through the permit
  // chain of the listing service and written to the fake MRR.
  void add_single_rig_road(CycleApplyParts& parts,
                           std::function<PreparedPricingContext(const std::string&)> context_of,
                           std::function<ListingSnapshot(const std::string&)> listing_of,
                           CredentialReader reader) {
    ApplyAdmissionEnvironment admission;
    single_rig_account_.context = [context_of](const std::string& rig, const std::string&, std::uint64_t) {
      return std::optional<PreparedPricingContext>(context_of(rig));
    };
    single_rig_account_.listing = [listing_of](const std::string& rig, const std::string&) {
      return std::optional<ListingSnapshot>(listing_of(rig));
    };
    single_rig_account_.identity = [](const std::string&) -> StorageResult<bool> { return true; };
    admission.account = &single_rig_account_;
    admission.credentials = reader;
    admission.clock = &this->worker_clock_;
    admission.random = &this->random_;
    parts.single_rig_admission = std::move(admission);
    single_rig_road_.emplace(this->handle(), &*session_, *access_, journal_binding_);
    parts.single_rig_road = &*single_rig_road_;
  }

  std::unique_ptr<testing::FakeMrr> mrr_;
  NonceStoreBinding journal_binding_;
  std::unique_ptr<testing::FakeService> listing_service_;
  std::unique_ptr<testing::FakeListingService> listing_;
  std::unique_ptr<SignedServiceClient> listing_client_;
  std::optional<RecoverySession> session_;
  testing::ScriptedPricingAccount single_rig_account_;
  testing::FixedClock reply_clock_{kNow};
  CancelFlag cancel_{false};
  std::unique_ptr<PacingWait> readback_wait_;  // the readback's
  std::optional<MarketplaceAccess> access_;
  std::optional<CohortMemberRoad> single_rig_road_;
};

}  // namespace bw::automatic_test
