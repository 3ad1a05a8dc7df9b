#include "app/launch/account_endpoints.h"

#include <utility>

#include "app/common/pacing_wait.h"
#include "app/worker/profile_account_services.h"
#include "client/service/service_api.h"
#include "core/util/clock.h"
#include "core/util/random.h"
#include "app/launch/public_feed_start.h"
#include "platform/protect/user_protection.h"
#include "profile/nonce_store/nonce_store.h"

namespace bw {
namespace {

// What the profile account services borrow, declared before them so that
// they are released after them.
struct BorrowedParts {
  BorrowedParts(const AccountEndpoints& endpoints, std::string key_directory)
      : agent(build_http_agent_with_config(endpoints.mrr_agent)),
        clocks(endpoints.clocks ? endpoints.clocks : std::make_shared<const AccountClocks>()),
        protection(std::move(key_directory), system_random()) {}

  const Clock& wall() const { return clocks->wall ? *clocks->wall : system_wall_clock; }
  const Clock& worker_clock() const { return clocks->worker ? *clocks->worker : system_clock(); }
  NonceStoreServices nonce_services() const { return NonceStoreServices{clocks->pacing, nullptr, std::string()}; }

  HttpAgent agent;
  SystemClock system_wall_clock;
  std::shared_ptr<const AccountClocks> clocks;
  RealTimePacingWait pacing_wait;
  UserProtection protection;
};

class OwnedAccountServices final : public AccountSessionServices {
 public:
  OwnedAccountServices(const AccountEndpoints& endpoints, std::string key_directory, std::string nonce_store_path,
                       std::unique_ptr<AccountSessionServices> session, StorageGate* storage)
      : parts_(std::make_unique<BorrowedParts>(endpoints, std::move(key_directory))) {
    // Apply writes through the same marketplace agent settings and the same
    // provider nonce store as the owner read.
    PricingMarketplaceSetup market;
    market.agent_config = endpoints.mrr_agent;
    market.api_base = endpoints.mrr_api_base;
    market.reply_clock = &parts_->wall();
    market.nonce_store_path = nonce_store_path;
    market.nonce_services = parts_->nonce_services();
    market.protection = &parts_->protection;
    market.storage = storage;
    market.pacing_wait = &parts_->pacing_wait;
    // One endpoint of the maker's service for the check-in road, the
    // restore of a saved session and the session's signed client.
    std::shared_ptr<ServiceApi> service;
    auto account = std::make_unique<AccountRuntime>();
    if (!endpoints.service_origin.empty()) {
      service = std::make_shared<HttpServiceEndpoint>(
          endpoints.service_origin, build_http_agent_with_config(endpoints.service_agent), parts_->clocks->wall);
      account->service = service.get();
    }
    account->random = &system_random();
    account->clock = &parts_->worker_clock();
    std::optional<PublicFeedStarter> feed_starter;
    if (endpoints.public_feed) feed_starter = make_public_feed_starter(*endpoints.public_feed, nonce_store_path);
    services_ = make_profile_account_services(ProfileAccountSetup{
        .session = std::move(session),
        .mrr = MrrLink{parts_->agent, parts_->wall(), endpoints.mrr_api_base},
        .nonce_store_path = std::move(nonce_store_path),
        .nonce_services = parts_->nonce_services(),
        .protection = &parts_->protection,
        .clock = &parts_->worker_clock(),
        .account = std::move(account),
        .marketplace = std::move(market),
        .service = std::move(service)});
    services_->use_installation_client_id();
    if (feed_starter) services_->set_public_feed(std::make_unique<PublicFeedHolder>(std::move(*feed_starter)));
  }

  void reset_account_state(ProfileWorker& worker) override { services_->reset_account_state(worker); }
  bool public_feed_running() const override { return services_->public_feed_running(); }
  void drop_public_feed() override { services_->drop_public_feed(); }
  bool set_public_feed_active(bool enabled, std::uint8_t count) override {
    return services_->set_public_feed_active(enabled, count);
  }
  void set_public_feed_currency(std::uint8_t currency) override { services_->set_public_feed_currency(currency); }
  void clear_owner_refresh_schedule() override { services_->clear_owner_refresh_schedule(); }
  StorageStatus refresh_profile_state(ProfileWorker& worker, OpenedProfile& profile, std::uint8_t mode) override {
    return services_->refresh_profile_state(worker, profile, mode);
  }
  StorageStatus build_pricing_readiness_summary(ProfileWorker& worker, OpenedProfile* profile,
                                                bool refresh_history) override {
    return services_->build_pricing_readiness_summary(worker, profile, refresh_history);
  }
  bool retain_uncertain_confirmation(ProfileWorker& worker) override {
    return services_->retain_uncertain_confirmation(worker);
  }
  StorageResult<CredentialOutcome> validate_and_save_credentials(ProfileWorker& worker, OpenedProfile& profile,
                                                                 CredentialSource source, std::uint64_t generation,
                                                                 const std::atomic<bool>& shutdown) override {
    return services_->validate_and_save_credentials(worker, profile, source, generation, shutdown);
  }
  StorageStatus build_history_view(ProfileWorker& worker, OpenedProfile& profile, std::uint8_t kind) override {
    return services_->build_history_view(worker, profile, kind);
  }
  StorageStatus check_extension_review(ProfileWorker& worker, OpenedProfile& profile,
                                       const ReviewRentalExtension& review) override {
    return services_->check_extension_review(worker, profile, review);
  }
  StorageStatus cancel_rental_extension_review(ProfileWorker& worker, OpenedProfile& profile,
                                               const CancelRentalExtensionReview& cancel) override {
    return services_->cancel_rental_extension_review(worker, profile, cancel);
  }
  StorageStatus handle_pricing_control(ProfileWorker& worker, OpenedProfile& profile,
                                       const PricingControlCommand& command, const std::vector<std::string>& rig_ids,
                                       const std::atomic<bool>& shutdown) override {
    return services_->handle_pricing_control(worker, profile, command, rig_ids, shutdown);
  }
  std::vector<std::string> pricing_rig_ids(const ProfileWorker& worker, const PricingControlCommand& command) override {
    return services_->pricing_rig_ids(worker, command);
  }
  bool renewal_in_progress() const override { return services_->renewal_in_progress(); }
  std::uint64_t preparation_sequence() const override { return services_->preparation_sequence(); }
  bool preparation_active() const override { return services_->preparation_active(); }
  StorageResult<bool> automatic_pricing_enabled(OpenedProfile& profile) override {
    return services_->automatic_pricing_enabled(profile);
  }
  StorageStatus stop_automation(OpenedProfile& profile) override { return services_->stop_automation(profile); }
  void cancel_pricing_preparation(ProfileWorker& worker, std::uint64_t sequence) override {
    services_->cancel_pricing_preparation(worker, sequence);
  }
  void drop_pending_review(ProfileWorker& worker) override { services_->drop_pending_review(worker); }
  StorageStatus advance_preparation_confirmation(ProfileWorker& worker, OpenedProfile& profile,
                                                 const AccountCommand& command, const CommandControl& control,
                                                 const std::atomic<bool>& shutdown) override {
    return services_->advance_preparation_confirmation(worker, profile, command, control, shutdown);
  }
  void run_account_tick(ProfileWorker& worker, OpenedProfile* profile, const std::atomic<bool>& shutdown,
                        std::chrono::nanoseconds now) override {
    services_->run_account_tick(worker, profile, shutdown, now);
  }
  void command_ran() override { services_->command_ran(); }
  AccountTickReport run_profile_tick(ProfileWorker& worker, OpenedProfile* profile,
                                     StorageGate* storage_binding, const std::atomic<bool>& shutdown,
                                     std::chrono::nanoseconds now) override {
    return services_->run_profile_tick(worker, profile, storage_binding, shutdown, now);
  }

 private:
  std::unique_ptr<BorrowedParts> parts_;
  std::unique_ptr<ProfileAccountServices> services_;
};

HttpAgentConfig agent_config(const ClientSettings& settings, std::vector<std::string> resolve) {
  HttpAgentConfig config;
  config.ca_bundle_pem = settings.ca_bundle_pem;
  config.resolve = std::move(resolve);
  return set_product_user_agent(std::move(config));
}

}  // namespace

AccountEndpoints account_endpoints(const ClientSettings& settings, const EndpointResolve& resolve) {
  // The marketplace's public pages are on its web site, which a
  // demonstration serves beside the API, so the API's resolve entries lead there too.
  return AccountEndpoints{settings.mrr_api_base, agent_config(settings, resolve.mrr), settings.service_origin,
                          agent_config(settings, resolve.service), public_feed_endpoints(settings, resolve.mrr)};
}

std::unique_ptr<AccountSessionServices> make_account_services(const AccountEndpoints& endpoints,
                                                              std::string key_directory,
                                                              std::string nonce_store_path,
                                                              std::unique_ptr<AccountSessionServices> session,
                                                              StorageGate* storage) {
  return std::make_unique<OwnedAccountServices>(endpoints, std::move(key_directory), std::move(nonce_store_path),
                                                std::move(session), storage);
}

}  // namespace bw
