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
#include "app/worker/worker_seams.h"

namespace bw {

// Where Apply's listing write and its readback go, and what paces them.
struct PricingMarketplaceSetup {
  HttpAgentConfig agent_config;
  std::string api_base;                // "https://host/api/v2"
  const Clock* reply_clock = nullptr;  // must outlive the services
  std::string nonce_store_path;        // the admitted storage's provider nonce store
  NonceStoreServices nonce_services;
  // The selected credentials; empty: those the open profile was admitted
  // on, read with `protection`.
  CredentialReader credentials;
  const UserProtection* protection = nullptr;  // must outlive the services
  // Starts the price journal on a profile's first Apply.
  std::optional<NonceStoreBinding> journal_binding;
  // The admitted storage whose binding is read when the first Apply comes
  // while none is held: a fresh installation's storage is created with its
  // first profile, after the services were made. Must outlive the services.
  StorageGate* storage = nullptr;
  // Waits out a readback's pacing inside the command, cut short by the
  // command's stop; must outlive the services. None: the readback is left
  // to the next reconciliation.
  const PacingWait* pacing_wait = nullptr;
};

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
// it: each role is a class of its own; these services own them and what
// they share.
class ProfileAccountServices final {
 public:
  explicit ProfileAccountServices(ProfileAccountParts parts);

  ProfileAccountServices(const ProfileAccountServices&) = delete;
  ProfileAccountServices& operator=(const ProfileAccountServices&) = delete;

  // The roles the dispatcher holds (their owner is left to the caller).
  AccountRoles roles() {
    return AccountRoles{&public_feed_settings_, &owner_data_,          &credential_commands_, &history_views_,
                        &extension_review_,     &pricing_commands_,    &preparation_commands_, &tick_runner_,
                        nullptr};
  }

  // Where a started feed is held (a PublicFeedHolder unless replaced).
  PublicFeedControl& public_feed() { return *feed_; }
  void set_public_feed(std::unique_ptr<PublicFeedControl> feed) {
    if (feed) feed_ = std::move(feed);
  }

  // The periodic check-in road; without one the tick checks nobody in.
  void set_account_runtime(std::unique_ptr<AccountRuntime> runtime);
  // What Review, Apply and Turn On reach of the account session. Each
  // member left empty is the account session's own: the pricing context of
  // the held snapshot, proof and lease, the session's signed client, the
  // held listing, the owner's MRR probe and the marketplace setup above.
  void set_pricing_environment(PricingControlEnvironment environment);
  // The service knows each installation by its installation id: the client
  // identifier is then the running session's installation id.
  void use_installation_client_id() { installation_client_id_ = true; }
  // What rig verification reaches of the account session: the service's
  // keys and issuer, and where the delegated reads are reserved (set by
  // make_profile_account_services). Keys and issuer left unset are the
  // worker's service keys and the deployment's issuer.
  RigVerificationEnvironment& rig_verification_environment() { return rig_verification_; }

 private:
  // Tests and the end-to-end driver reach the account state and session,
  // hold a session of their own and script the Sign in.
  friend class ProfileAccountServicesTestPeer;
  friend class PublicFeedSettings;
  friend class OwnerDataReads;
  friend class CredentialCommands;
  friend class HistoryViews;
  friend class ExtensionReviewCommands;
  friend class PricingCommands;
  friend class PreparationCommands;
  friend class AccountTickRunner;
  PublicFeedSettings public_feed_settings_{*this};
  OwnerDataReads owner_data_{*this};
  CredentialCommands credential_commands_{*this};
  HistoryViews history_views_{*this};
  ExtensionReviewCommands extension_review_{*this};
  PricingCommands pricing_commands_{*this};
  PreparationCommands preparation_commands_{*this};
  AccountTickRunner tick_runner_{*this};

  ProfileAccountParts parts_;
  OwnerRefreshSchedule schedule_;
  // Save Policy and Save Economics run in policy_commands, rig verification
  // and the observation checks in rig_verification_commands.
  RigVerificationEnvironment rig_verification_;
  RigVerificationRecord rig_verification_record_;
  std::unique_ptr<PublicFeedControl> feed_ = std::make_unique<PublicFeedHolder>();
  AccountState account_state_;
  std::unique_ptr<AccountRuntime> account_;  // never null
  TickRecheck recheck_;
  PricingControllerView controller_view_;
  // The environment of one pricing command on `held`; `access` is the
  // command's marketplace side, when there is one.
  // The storage's nonce store binding a first Apply starts the price journal
  // with; none while the storage binding cannot be verified.
  std::optional<NonceStoreBinding> held_journal_binding();
  // The automatic road's environment signs nothing for a session that is
  // not current. A write that settles shows its price in `worker`'s owner
  // view at once.
  PricingControlEnvironment pricing_environment(HandleProfile& held,
                                                std::optional<MarketplaceAccess>& access,
                                                const std::atomic<bool>& shutdown,
                                                bool current_session_only = false, ProfileWorker* worker = nullptr);

  // Keeps the session's signed client in step with the check-in road.
  void sync_signed_client(ProfileWorker& worker);
  // Verification replies are checked against the worker's service keys
  // unless keys were given; set again on each use so the pointer is always
  // the current worker's.
  void bind_service_identity(const ProfileWorker& worker);
  bool keys_from_worker_ = false;

  // The account runtime reaches the worker's status cell and the maker's
  // service; false while either is missing.
  bool bind_account_runtime(ProfileWorker& worker);
  // On every summary, at the generation it read: the saved account session
  // retained in the profile's installation identity (its custody blob) is
  // restored once in a run, or kept running, and the restored session's
  // client is the one the tick checks in with; a profile that keeps none, or
  // whose kept one cannot be read, has no session running.
  StorageStatus keep_retained_session(ProfileWorker& worker, HandleProfile& held, std::uint64_t generation);
  SignInEnvironment sign_in_;  // what the owner's Sign in runs on besides the account runtime
  bool installation_client_id_ = false;

  PricingControlEnvironment pricing_;
  // A session held in place of the account session's own for the pricing
  // roads' contexts, client and listings (a driver's held rig); the owner's
  // MRR probe stays the services' own.
  std::unique_ptr<PricingSession> held_session_;
  // The account side of the running pricing command or tick, made afresh
  // for each on the worker thread.
  std::optional<SessionPricingAccount> command_account_;
  SignedSessionClients signed_clients_;
  RecoveryBackoff recovery_backoff_;  // the open profile's reconciliation pacing
  JournalRotationRetry rotation_retry_;  // the open profile's rotation pacing and its unresolved failure
  // The tick's steps on the held profile, in profile_account_tick.cpp.
  class TickSteps;
  // The preparation handed the open profile for a command or one of the
  // tick's steps: the road it verifies and scans on, then the inputs that
  // reach it (`control`: the command's; none on the tick).
  RigVerificationRoad preparation_road(ProfileWorker& worker, HandleProfile& held);
  ProfilePreparation::Inputs preparation_inputs(HandleProfile& held, RigVerificationRoad& road,
                                                const std::atomic<bool>& shutdown,
                                                const CommandControl* control = nullptr);
  // Whether this tick's feed step published the feed.
  bool feed_published_ = false;
  // An owner refresh the running feed asked for (a live event named an
  // owned rig): due one second later, and only for the feed that asked,
  // still running under the same deadline.
  struct FeedRefresh {
    std::chrono::nanoseconds at{0};
    std::uintptr_t feed = 0;
    std::uint64_t deadline = 0;
  };
  std::optional<FeedRefresh> feed_refresh_;
  bool feed_refresh_due(std::chrono::nanoseconds now) const { return feed_refresh_ && now >= feed_refresh_->at; }
  // The feed step of the tick: while account work runs, only the running
  // feed's deliveries are taken and no new fetch starts; otherwise the
  // feed's full step, and the owner refresh it asks for.
  StorageStatus step_public_feed(ProfileWorker& worker, HandleProfile& held, bool account_work,
                                 const std::atomic<bool>& stop, std::chrono::nanoseconds now);
  // A paced owner refresh waits for its instant.
  bool owner_refresh_due(std::chrono::nanoseconds now) const;
  // The owner's data read again on the paced schedule.
  StorageStatus paced_owner_refresh(ProfileWorker& worker, HandleProfile& held, const std::atomic<bool>& stop,
                                    std::chrono::nanoseconds now);
  bool extension_review_stale();
  // The rig-scope upkeep: the renewal of the enabled scope, else whether
  // the exact rig confirmation holds; the answer permits the automatic step.
  StorageResult<bool> keep_rig_scope(ProfileWorker& worker, HandleProfile& held, const TickPricingState& picture,
                                     bool verification_check_due, const std::atomic<bool>& shutdown);
  // The signed session checked in, of this installation and shown ready.
  bool session_current();
  // After the tick's steps: an Apply an earlier run left unfinished is
  // reconciled once the session is current and no cycle is open, paced by
  // the profile's reconciliation backoff; never resent.
  void reconcile_interrupted_apply(ProfileWorker& worker, HandleProfile& held, const std::atomic<bool>& shutdown,
                                   AccountTickReport& report);
  // Paces the resumes of the open profile's automatic cycles; started
  // afresh whenever the tick runs on another profile.
  RecoveryBackoff automatic_backoff_;
  const ProfileHandle* automatic_backoff_of_ = nullptr;
  ProfilePreparation preparation_;
  // Whether the last credential load found the profile's credentials.
  bool credentials_present_ = false;
  // Whether the open profile holds saved credentials: found by the last
  // load, opened with a credential selection, or saved since.
  bool has_saved_credentials(const HandleProfile& held) const;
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
