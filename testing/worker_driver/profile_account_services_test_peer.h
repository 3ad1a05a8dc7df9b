#pragma once
// What tests and the end-to-end driver reach of the profile account
// services beside their roles: the account state and session they keep, a
// pricing session held in place of the account session's own, the client
// identifier and the Sign in's environment; and the roles with their owner
// for a dispatcher built by hand.

#include <memory>
#include <string>
#include <utility>

#include "app/worker/profile_account_roles.h"
#include "app/worker/profile_account_services.h"

namespace bw {

class ProfileAccountServicesTestPeer {
 public:
  static AccountState& account_state(ProfileAccountServices& services) { return services.roles_->session.state(); }
  static AccountRuntime& account_runtime(ProfileAccountServices& services) {
    return services.roles_->session.runtime();
  }
  // The pricing roads' contexts, client and listings come from `session`
  // (a driver's held rig); the owner's MRR probe stays the services' own.
  static void hold_pricing_session(ProfileAccountServices& services, std::unique_ptr<PricingSession> session) {
    services.roles_->pricing.held_session = std::move(session);
  }
  static void set_service_client_id(ProfileAccountServices& services, std::string client_id) {
    services.roles_->pricing.service_client_id = std::move(client_id);
  }
  static SignInEnvironment& sign_in_environment(ProfileAccountServices& services) { return services.roles_->sign_in; }
};

// The roles of `services` for the dispatcher, which keep them alive.
inline AccountRoles account_roles_of(std::unique_ptr<ProfileAccountServices> services) {
  AccountRoles roles = services->roles();
  roles.owner_of_roles = std::shared_ptr<ProfileAccountServices>(std::move(services));
  return roles;
}

}  // namespace bw
