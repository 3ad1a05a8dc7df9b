#pragma once
// The account services of the application as far as they run on the open
// profile in this build: the read-only owner refresh, the readiness
// summary and the history lists, the pricing controller's commands, rig
// verification and the listing observation checks, and the running public
// feed. What is left of the account session and the pricing runtime
// is reached through the fallback roles. The roles themselves are this
// file's own (profile_account_roles.h): their users hold the services and
// the roles they hand out.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/worker/account_roles.h"
#include "app/worker/pricing_marketplace_setup.h"
#include "client/mrr/mrr_call.h"
#include "profile/nonce_store/nonce_store_services.h"

namespace bw {

struct AccountRuntime;
class MrrOwnerApi;
class OwnerReadAccess;
struct PricingControlEnvironment;
class PublicFeedControl;
struct RigVerificationEnvironment;
class ServiceApi;

struct ProfileAccountParts {
  // What answers for the commands that do not run here, and for the
  // credentials of a profile this build did not create (a refusing
  // stand-in in the application).
  AccountRoles fallback;
  std::unique_ptr<MrrOwnerApi> owner_api;
  std::unique_ptr<OwnerReadAccess> owner_access;
  const Clock* clock = nullptr;  // must outlive the services
  // None: Apply holds and no interrupted Apply is reconciled.
  std::optional<PricingMarketplaceSetup> marketplace = std::nullopt;
  // The client identifier the maker's service knows this installation by;
  // empty while none is known, and then no pricing context is prepared.
  std::string service_client_id = {};
  // The maker's service the account session's signed client sends to;
  // none: no signed client is made from the check-in road.
  std::shared_ptr<ServiceApi> service = nullptr;
};

// The account state kept for the open profile, and the roles that run on
// it: each role is a class of its own; these services own them and the few
// pieces they share (the open account session and the pricing environment).
class ProfileAccountServices final {
 public:
  explicit ProfileAccountServices(ProfileAccountParts parts);
  ~ProfileAccountServices();

  ProfileAccountServices(const ProfileAccountServices&) = delete;
  ProfileAccountServices& operator=(const ProfileAccountServices&) = delete;

  // The roles the dispatcher holds (their owner is left to the caller).
  AccountRoles roles();

  // Where a started feed is held (a PublicFeedHolder unless replaced).
  PublicFeedControl& public_feed();
  void set_public_feed(std::unique_ptr<PublicFeedControl> feed);

  // The periodic check-in road; without one the tick checks nobody in.
  void set_account_runtime(std::unique_ptr<AccountRuntime> runtime);
  // What Review, Apply and Turn On reach of the account session. Each
  // member left empty is the account session's own: the pricing context of
  // the held snapshot, proof and lease, the session's signed client, the
  // held listing, the owner's MRR probe and the marketplace setup above.
  void set_pricing_environment(PricingControlEnvironment environment);
  // The service knows each installation by its installation id: the client
  // identifier is then the running session's installation id.
  void use_installation_client_id();
  // What rig verification reaches of the account session: the service's
  // keys and issuer, and where the delegated reads are reserved (set by
  // make_profile_account_services). Keys and issuer left unset are the
  // worker's service keys and the deployment's issuer.
  RigVerificationEnvironment& rig_verification_environment();

 private:
  // Tests and the end-to-end driver reach the account state and session,
  // hold a session of their own and script the Sign in.
  friend class ProfileAccountServicesTestPeer;

  struct Roles;  // the roles and what they share
  std::unique_ptr<Roles> roles_;
};

// What the application's account services are made of: the owner read
// goes to the marketplace over `mrr` and reserves its nonces in the
// admitted nonce store with the credentials the open profile was admitted
// on.
struct ProfileAccountSetup {
  AccountRoles fallback;  // what answers beside the account session and pricing runtime
  MrrLink mrr;                                      // its agent and clock must outlive the services
  std::string nonce_store_path;
  NonceStoreServices nonce_services;
  const UserProtection* protection = nullptr;  // must outlive the services
  const Clock* clock = nullptr;          // must outlive the services
  std::unique_ptr<AccountRuntime> account;     // none: no check-in road yet
  std::optional<PricingMarketplaceSetup> marketplace = std::nullopt;
  std::shared_ptr<ServiceApi> service = nullptr;  // the session's signed client sends here
};

std::unique_ptr<ProfileAccountServices> make_profile_account_services(ProfileAccountSetup setup);

}  // namespace bw
