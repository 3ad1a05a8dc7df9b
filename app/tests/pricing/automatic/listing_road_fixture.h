#pragma once
// The part of an automatic profile that the roads through the whole permit
// chain share: the owner's listings on a fake MRR with the journal binding
// of the owner's nonce store, the permit chain's own listing service under
// the same session and service key with its signed client and recovery
// session, the marketplace access that writes and reads the listings back,
// and the cycle's Apply over them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/pricing/apply/apply_admission.h"
#include "app/pricing/automatic/cycle_apply.h"
#include "app/pricing/cohort/cohort_member_apply.h"
#include "app/tests/pricing/apply/scripted_pacing_wait.h"
#include "app/tests/pricing/automatic/automatic_fixture.h"
#include "app/tests/pricing/scripted_pricing_account.h"
#include "client/service/service_api.h"
#include "core/protocol/binding.h"
#include "core/tests/listing/listing_fixtures.h"
#include "platform/credentials/credential_document.h"
#include "profile/tests/operations/side/side_operations_fixture.h"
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

  // The owner's fake MRR account with these rigs listed for a price-only
  // write, and the journal binding of its key's nonce store.
  void open_owner_mrr(const std::vector<std::string>& rigs, const std::optional<std::string>& price) {
    owner_.api_key = "KEYabcdefgh01234";
    owner_.api_secret = "SECRETabcdefgh01234";
    mrr_ = std::make_unique<testing::FakeMrr>(*Profile::pki_, owner_);
    for (const std::string& rig : rigs) list_rig(rig, price);
    journal_binding_ = this->nonce_binding(owner_.api_key).value();
  }

  // Automatic MRR pricing already off: a price-only write's readback
  // expects it off, before and after the write alike. Without a price the
  // sample's own stays.
  void list_rig(const std::string& rig, const std::optional<std::string>& price) {
    Json listed = testing::FakeMrr::sample_rig(rig, owner_.owner);
    listed["price"]["BTC"]["autoprice"] = false;
    if (price) listed["price"]["BTC"]["price"] = *price;
    listed["hashrate"]["advertised"]["hash"] = "100.5";  // as the readback writes it
    mrr_->put_rig(std::move(listed));
  }

  // The owner's key pair, as the profile's selected credentials read it.
  CredentialReader owner_credentials() const {
    return [key = owner_.api_key, secret = owner_.api_secret]() -> StorageResult<CredentialDocument> {
      auto pair = normalize_credential_pair(key, secret);
      if (!pair) return storage_error(pair.error());
      return std::move(*pair);
    };
  }

  // The rig's held listing snapshot as MRR lists it now.
  ListingSnapshot listed_snapshot(const std::string& rig) const {
    ListingSnapshot snapshot = testing_listing::sample_snapshot();
    snapshot.rig_id = std::stoull(rig);
    snapshot.autoprice = false;
    snapshot.advertised_capacity = "100.5";
    snapshot.price = mrr_->rig(rig).value()["price"]["BTC"]["price"].template get<std::string>();
    return snapshot;
  }

  // The listing writes MRR was sent.
  std::size_t batches() const {
    std::size_t n = 0;
    for (const auto& r : mrr_->requests()) n += r.target.find("/rig/batch") != std::string::npos ? 1U : 0U;
    return n;
  }

  // The service's, the worker's, the replies' and the nonce store's pacing
  // clocks moved on together, as the readback's pacing wait does.
  void advance_road_clocks(std::uint64_t seconds) {
    this->service_clock_->advance_wall(std::chrono::seconds(seconds));
    this->worker_clock_.set_wall_seconds(static_cast<std::int64_t>(this->service_clock_->now_unix_seconds()));
    reply_clock_.advance_wall(std::chrono::seconds(seconds));
    this->clock_.advance_seconds(static_cast<double>(seconds));
  }

  // A cycle's Apply for one rig or a cohort: the cohort's account answers
  // each rig's context and held listing from `context_of` and `listing_of`
  // with a validated identity, and its members take the single-rig road.
  void add_cycle_apply_road(CycleApplyParts& parts,
                            std::function<PreparedPricingContext(const std::string&)> context_of,
                            std::function<ListingSnapshot(const std::string&)> listing_of, CredentialReader reader) {
    cohort_account_.context = [context_of](const std::string& rig, const std::string&, std::uint64_t) {
      return std::optional<PreparedPricingContext>(context_of(rig));
    };
    cohort_account_.listing = [listing_of](const std::string& rig, const std::string&) {
      return std::optional<ListingSnapshot>(listing_of(rig));
    };
    cohort_account_.identity = [](const std::string&) -> StorageResult<bool> { return true; };
    CohortApplyEnvironment cohort;
    cohort.account = &cohort_account_;
    cohort.credentials = reader;
    cohort.clock = &this->worker_clock_;
    cohort.random = &this->random_;
    parts = CycleApplyParts{std::move(cohort), {}, {}, &this->account_};
    add_single_rig_road(parts, std::move(context_of), std::move(listing_of), std::move(reader));
    // One road for the members and the single rig, as the worker has it.
    parts.cohort.member_road = &*single_rig_road_;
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

  testing::FakeMrrAccount owner_;
  std::unique_ptr<testing::FakeMrr> mrr_;
  NonceStoreBinding journal_binding_;
  std::unique_ptr<testing::FakeService> listing_service_;
  std::unique_ptr<testing::FakeListingService> listing_;
  std::unique_ptr<SignedServiceClient> listing_client_;
  std::optional<RecoverySession> session_;
  testing::ScriptedPricingAccount single_rig_account_;
  testing::ScriptedPricingAccount cohort_account_;  // the cycle Apply's
  testing::FakeClock reply_clock_{kNow};
  CancelFlag cancel_{false};
  std::unique_ptr<PacingWait> readback_wait_;  // the readback's
  std::optional<MarketplaceAccess> access_;
  std::optional<CohortMemberRoad> single_rig_road_;
};

}  // namespace bw::automatic_test
