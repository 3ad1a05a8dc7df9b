// The application's account services: the owner read over the marketplace
// link, with its nonces reserved in the admitted nonce store.

#include "app/worker/profile_account_services.h"

#include <utility>

#include "app/worker/handle_profile.h"

namespace bw {

std::unique_ptr<ProfileAccountServices> make_profile_account_services(ProfileAccountSetup setup) {
  ProfileAccountParts parts;
  DelegatedReadStore delegated{setup.nonce_store_path, setup.nonce_services, {}, setup.protection};
  parts.fallback = std::move(setup.fallback);
  parts.owner_api = std::make_unique<HttpsMrrOwnerApi>(std::move(setup.mrr));
  parts.owner_access = std::make_unique<HandleOwnerReadAccess>(HandleOwnerReadParts{
      std::move(setup.nonce_store_path), {}, std::move(setup.nonce_services), setup.protection});
  parts.clock = setup.clock;
  parts.marketplace = std::move(setup.marketplace);
  parts.service = std::move(setup.service);
  auto services = std::make_unique<ProfileAccountServices>(std::move(parts));
  services->set_account_runtime(std::move(setup.account));
  services->rig_verification_environment().delegated = std::move(delegated);
  return services;
}

}  // namespace bw
