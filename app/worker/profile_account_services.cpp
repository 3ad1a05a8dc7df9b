// The application's account services: the owner read over the marketplace
// link, with its nonces reserved in the admitted nonce store.

#include "app/worker/profile_account_services.h"

#include <utility>

#include "app/worker/handle_owner_read.h"
#include "app/worker/handle_profile.h"
#include "app/worker/profile_account_roles.h"

namespace bw {

ProfileAccountServices::ProfileAccountServices(ProfileAccountParts parts)
    : roles_(std::make_unique<Roles>(std::move(parts))) {
  set_pricing_environment({});
}

ProfileAccountServices::~ProfileAccountServices() = default;

AccountRoles ProfileAccountServices::roles() {
  Roles& r = *roles_;
  return AccountRoles{&r.public_feed_settings, &r.owner_data,         &r.credential_commands, &r.history_views,
                      &r.extension_review,     &r.pricing_commands,   &r.preparation_commands, &r.tick_runner,
                      nullptr};
}

PublicFeedControl& ProfileAccountServices::public_feed() { return roles_->public_feed_settings.feed(); }

void ProfileAccountServices::set_public_feed(std::unique_ptr<PublicFeedControl> feed) {
  roles_->public_feed_settings.set_feed(std::move(feed));
}

void ProfileAccountServices::set_account_runtime(std::unique_ptr<AccountRuntime> runtime) {
  roles_->session.set_runtime(std::move(runtime));
}

void ProfileAccountServices::set_pricing_environment(PricingControlEnvironment environment) {
  roles_->pricing.set_environment(std::move(environment));
}

void ProfileAccountServices::use_installation_client_id() { roles_->pricing.installation_client_id = true; }

RigVerificationEnvironment& ProfileAccountServices::rig_verification_environment() {
  return roles_->preparation_commands.rig_verification_environment();
}

std::unique_ptr<ProfileAccountServices> make_profile_account_services(ProfileAccountSetup setup) {
  ProfileAccountParts parts;
  DelegatedReadStore delegated{setup.nonce_store_path, setup.nonce_services, {}, setup.protection};
  // The owner's snapshot refresh waits out the shared budget as Apply waits out its pacing.
  const PacingWait* pacing_wait = setup.marketplace ? setup.marketplace->pacing_wait : nullptr;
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
  services->rig_verification_environment().pacing_wait = pacing_wait;
  return services;
}

}  // namespace bw
