#pragma once
// The account services of the application as far as they run on the open
// profile in this build: the read-only owner refresh, the readiness
// summary and the history lists, the pricing controller's commands, rig
// verification and the listing observation checks, and the running public
// feed. What is left of the account session and the pricing runtime
// is reached through the fallback roles.

#include <cstdint>
#include <memory>

#include "app/common/pacing_wait.h"
#include "app/account/account_tick.h"
#include "app/account/market_demand_step.h"
#include "app/account/preparation/profile_preparation.h"
#include "app/account/profile_tick.h"
#include "app/account/session/session_restore.h"
#include "app/account/session/signed_session_client.h"
#include "app/worker_state/account_state.h"
#include "app/worker/handle_owner_read.h"
#include "app/worker/handle_profile.h"
#include "client/mrr/owner_data.h"
#include "app/worker/owner_refresh.h"
#include "app/worker/profile_pricing_control.h"
#include "app/worker/public_feed_commands.h"
#include "app/account/controller/rig_readiness.h"
#include "app/worker/rig_verification_commands.h"
#include "app/worker/session_pricing_account.h"
#include "app/worker/sign_in_command.h"
#include "app/worker/readiness_summary.h"
#include "core/util/clock.h"
#include "app/worker/account_roles.h"
#include "app/worker/account_tick_runner.h"
#include "app/worker/credential_commands.h"
#include "app/worker/extension_review_commands.h"
#include "app/worker/history_views.h"
#include "app/worker/owner_data_reads.h"
#include "app/worker/preparation_commands.h"
#include "app/worker/pricing_commands.h"
#include "app/worker/public_feed_settings.h"
#include "app/worker/open_account_session.h"
#include "app/worker/pricing_environment_source.h"
#include "app/worker/worker_seams.h"

namespace bw {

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
  explicit ProfileAccountServices(ProfileAccountParts parts) : parts_(std::move(parts)) {
    set_pricing_environment({});
  }

  ProfileAccountServices(const ProfileAccountServices&) = delete;
  ProfileAccountServices& operator=(const ProfileAccountServices&) = delete;

  // The roles the dispatcher holds (their owner is left to the caller).
  AccountRoles roles() {
    return AccountRoles{&public_feed_settings_, &owner_data_,          &credential_commands_, &history_views_,
                        &extension_review_,     &pricing_commands_,    &preparation_commands_, &tick_runner_,
                        nullptr};
  }

  // Where a started feed is held (a PublicFeedHolder unless replaced).
  PublicFeedControl& public_feed() { return public_feed_settings_.feed(); }
  void set_public_feed(std::unique_ptr<PublicFeedControl> feed) { public_feed_settings_.set_feed(std::move(feed)); }

  // The periodic check-in road; without one the tick checks nobody in.
  void set_account_runtime(std::unique_ptr<AccountRuntime> runtime) { session_.set_runtime(std::move(runtime)); }
  // What Review, Apply and Turn On reach of the account session. Each
  // member left empty is the account session's own: the pricing context of
  // the held snapshot, proof and lease, the session's signed client, the
  // held listing, the owner's MRR probe and the marketplace setup above.
  void set_pricing_environment(PricingControlEnvironment environment) {
    pricing_.set_environment(std::move(environment));
  }
  // The service knows each installation by its installation id: the client
  // identifier is then the running session's installation id.
  void use_installation_client_id() { pricing_.installation_client_id = true; }
  // What rig verification reaches of the account session: the service's
  // keys and issuer, and where the delegated reads are reserved (set by
  // make_profile_account_services). Keys and issuer left unset are the
  // worker's service keys and the deployment's issuer.
  RigVerificationEnvironment& rig_verification_environment() {
    return preparation_commands_.rig_verification_environment();
  }

 private:
  // Tests and the end-to-end driver reach the account state and session,
  // hold a session of their own and script the Sign in.
  friend class ProfileAccountServicesTestPeer;

  // What the roles share is made first; each role is handed the pieces it
  // runs on, and owns the rest of its state.
  ProfileAccountParts parts_;
  OpenAccountSession session_{parts_.clock, parts_.service};
  PricingEnvironmentSource pricing_{session_, parts_.clock, parts_.owner_api.get(), std::move(parts_.marketplace),
                                    std::move(parts_.service_client_id)};
  SignInEnvironment sign_in_;  // what the owner's Sign in runs on besides the account runtime

  PublicFeedSettings public_feed_settings_{*parts_.fallback.feed, session_};
  PreparationCommands preparation_commands_{
      PreparationCommandParts{*parts_.fallback.preparation, session_, parts_.clock, sign_in_}};
  OwnerDataReads owner_data_{OwnerDataParts{*parts_.fallback.owner, parts_.owner_api.get(),
                                            parts_.owner_access.get(), parts_.clock, session_, pricing_,
                                            public_feed_settings_, preparation_commands_.preparation()}};
  CredentialCommands credential_commands_{CredentialParts{*parts_.fallback.credentials, owner_data_,
                                                          parts_.owner_api.get(), parts_.owner_access.get(),
                                                          parts_.clock, session_}};
  HistoryViews history_views_;
  ExtensionReviewCommands extension_review_{session_};
  PricingCommands pricing_commands_{PricingCommandParts{session_, pricing_, parts_.clock}};
  AccountTickRunner tick_runner_{AccountTickParts{*parts_.fallback.tick, session_, pricing_, public_feed_settings_,
                                                  owner_data_, preparation_commands_, pricing_commands_,
                                                  parts_.clock}};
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
