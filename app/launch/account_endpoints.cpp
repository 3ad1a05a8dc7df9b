#include "app/launch/account_endpoints.h"

#include <utility>

#include "app/account/account_tick.h"
#include "app/common/pacing_wait.h"
#include "app/launch/public_feed_start.h"
#include "app/worker/profile_account_services.h"
#include "client/service/service_api.h"
#include "core/util/clock.h"
#include "core/util/random.h"
#include "platform/protect/user_protection.h"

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

// The profile account services with what they borrow: the dispatcher holds
// their roles, and this keeps both alive together, the borrowed parts
// released last.
struct OwnedAccountServices {
  OwnedAccountServices(const AccountEndpoints& endpoints, std::string key_directory, std::string nonce_store_path,
                       AccountRoles fallback, StorageGate* storage)
      : parts(std::make_unique<BorrowedParts>(endpoints, std::move(key_directory))) {
    // Apply writes through the same marketplace agent settings and the same
    // provider nonce store as the owner read.
    PricingMarketplaceSetup market;
    market.agent_config = endpoints.mrr_agent;
    market.api_base = endpoints.mrr_api_base;
    market.reply_clock = &parts->wall();
    market.nonce_store_path = nonce_store_path;
    market.nonce_services = parts->nonce_services();
    market.protection = &parts->protection;
    market.storage = storage;
    market.pacing_wait = &parts->pacing_wait;
    // One endpoint of the maker's service for the check-in road, the
    // restore of a saved session and the session's signed client.
    std::shared_ptr<ServiceApi> service;
    auto account = std::make_unique<AccountRuntime>();
    if (!endpoints.service_origin.empty()) {
      service = std::make_shared<HttpServiceEndpoint>(
          endpoints.service_origin, build_service_agent(endpoints.service_agent), parts->clocks->wall);
      account->service = service.get();
    }
    account->random = &system_random();
    account->clock = &parts->worker_clock();
    std::optional<PublicFeedStarter> feed_starter;
    if (endpoints.public_feed) feed_starter = make_public_feed_starter(*endpoints.public_feed, nonce_store_path);
    services = make_profile_account_services(ProfileAccountSetup{
        .fallback = std::move(fallback),
        .mrr = MrrLink{parts->agent, parts->wall(), endpoints.mrr_api_base},
        .nonce_store_path = std::move(nonce_store_path),
        .nonce_services = parts->nonce_services(),
        .protection = &parts->protection,
        .clock = &parts->worker_clock(),
        .account = std::move(account),
        .marketplace = std::move(market),
        .service = std::move(service)});
    services->use_installation_client_id();
    if (feed_starter) services->set_public_feed(std::make_unique<PublicFeedHolder>(std::move(*feed_starter)));
  }

  std::unique_ptr<BorrowedParts> parts;
  std::unique_ptr<ProfileAccountServices> services;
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

AccountRoles make_account_services(const AccountEndpoints& endpoints, std::string key_directory,
                                   std::string nonce_store_path, AccountRoles fallback, StorageGate* storage) {
  auto owned = std::make_shared<OwnedAccountServices>(endpoints, std::move(key_directory),
                                                      std::move(nonce_store_path), std::move(fallback), storage);
  AccountRoles roles = owned->services->roles();
  roles.owner_of_roles = std::move(owned);
  return roles;
}

}  // namespace bw
