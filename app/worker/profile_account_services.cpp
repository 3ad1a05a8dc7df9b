#include "app/worker/profile_account_services.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>
#include <variant>

#include "app/account/rigs/extension_review.h"
#include "app/account/session/account_session.h"
#include "app/pricing/automatic/automatic_pricing_step.h"
#include "app/account/session/pricing_context.h"
#include "app/presentation/automation_state.h"
#include "app/presentation/history_view.h"
#include "app/interfaces/placeholder_views.h"
#include "app/presentation/profile_history_source.h"
#include "app/presentation/status_setters.h"
#include "app/worker/controller_actions.h"
#include "app/worker/handle_profile.h"
#include "app/worker/owner_refresh_view.h"
#include "app/worker/policy_commands.h"
#include "app/interfaces/profile_status.h"
#include "app/worker/public_market_snapshot.h"
#include "app/worker/rig_verification_commands.h"
#include "app/worker/sign_in_command.h"
#include "app/account/rigs/listing_scan.h"
#include "core/checkin/checkin_request.h"
#include "core/protocol/service_identity.h"
#include "core/util/random.h"
#include "profile/operations/credentials/profile_secrets.h"
#include "platform/files/bound_file.h"
#include "profile/operations/send_pacing/paced_sends.h"
#include "profile/initialization/credential_selection.h"
#include "profile/operations/presentation/presentation_operations.h"

namespace bw {

ProfileAccountServices::ProfileAccountServices(ProfileAccountParts parts)
    : parts_(std::move(parts)), signed_clients_(parts_.service) {
  account_state_.clock = parts_.clock;
  set_account_runtime(nullptr);
  set_pricing_environment({});
  // The owner's own rig verification stops a running preparation first.
  rig_verification_.stop_for_fresh_confirmation = [this] {
    if (account_state_.shared_status) preparation_.stop_for_fresh_confirmation({account_state_, *account_});
  };
}

void ProfileAccountServices::set_pricing_environment(PricingControlEnvironment environment) {
  pricing_ = std::move(environment);
  if (!pricing_.prepare_context) {
    pricing_.prepare_context = [this](const std::string& rig_id, const std::string& currency,
                                      std::uint64_t now) -> std::optional<PreparedPricingContext> {
      PricingSessionParts session{account_->session, account_state_,
                                  installation_client_id_ ? session_installation_id(account_->session)
                                                          : parts_.service_client_id};
      return prepare_pricing_context(session, rig_id, currency, now);
    };
  }
  if (!pricing_.session_client) {
    pricing_.session_client = [this]() -> SignedServiceClient* {
      return is_session_connected(account_state_) ? account_state_.client.get() : nullptr;
    };
  }
  if (!pricing_.apply.listing_snapshot) {
    pricing_.apply.listing_snapshot = [this](const std::string& rig_id, const std::string& currency) {
      return held_listing_snapshot(account_->session, rig_id, currency);
    };
  }
  if (pricing_.clock == nullptr) pricing_.clock = parts_.clock;
  if (pricing_.backoff == nullptr) pricing_.backoff = &recovery_backoff_;
  if (pricing_.random == nullptr) pricing_.random = &system_random();
}

PricingControlEnvironment ProfileAccountServices::pricing_environment(HandleProfile& held,
                                                                      std::optional<MarketplaceAccess>& access,
                                                                      const std::atomic<bool>& shutdown) {
  PricingControlEnvironment environment = pricing_;
  if (environment.apply.access == nullptr && parts_.marketplace && parts_.marketplace->reply_clock != nullptr) {
    const PricingMarketplaceSetup& market = *parts_.marketplace;
    CredentialReader credentials = market.credentials;
    if (!credentials && market.protection != nullptr) {
      if (auto own = credential_reader_of(held, *market.protection)) credentials = std::move(*own);
    }
    if (credentials) {
      std::function<bool(std::uint64_t)> wait;
      if (market.pacing_wait) {
        wait = [&market, &shutdown](std::uint64_t seconds) { return market.pacing_wait(seconds, shutdown); };
      }
      access.emplace(MarketplaceAccess{market.agent_config, market.api_base, *market.reply_clock,
                                       std::move(credentials), market.nonce_services, market.nonce_store_path, {},
                                       shutdown, std::move(wait)});
      environment.apply.access = &*access;
      if (!environment.apply.journal_binding) environment.apply.journal_binding = held_journal_binding();
    }
  }
  if (!environment.apply.validate_identity && environment.apply.access != nullptr) {
    // One who-am-I probe of the selected credentials, paced as an identity
    // read so that the listing write may follow it at once.
    const MarketplaceAccess* market = environment.apply.access;
    environment.apply.validate_identity = [this, &held, market,
                                           &shutdown](const std::string& provider_userid) -> StorageResult<bool> {
      const auto store = admitted_nonce_store(*market);
      if (!store) return false;
      auto send = reserve_identity_probe_send(held.handle(), *store, market->credentials, market->nonce_services);
      if (!send) return Err{send.error()};
      auto probed = parts_.owner_api->probe_mrr_account(send->credentials, send->nonce, shutdown);
      return probed.ok() && probed->userid == provider_userid;
    };
  }
  return environment;
}

std::optional<NonceStoreBinding> ProfileAccountServices::held_journal_binding() {
  PricingMarketplaceSetup& market = *parts_.marketplace;
  // Once verified the binding is kept: the storage it names stays for the
  // run.
  if (!market.journal_binding && market.journal_binding_source) market.journal_binding = market.journal_binding_source();
  return market.journal_binding;
}

StorageStatus ProfileAccountServices::handle_pricing_control(ProfileWorker& worker, OpenedProfile& profile,
                                                             const PricingControlCommand& command,
                                                             const std::vector<std::string>& rig_ids,
                                                             const std::atomic<bool>& shutdown) {
  auto* held = dynamic_cast<HandleProfile*>(&profile);
  if (held != nullptr && is_policy_command(command)) {
    return run_policy_command(controller_view_, worker, held->handle(), *parts_.clock, command, rig_ids);
  }
  if (held == nullptr || !runs_on_profile_controller(command)) {
    return parts_.session->handle_pricing_control(worker, profile, command, rig_ids, shutdown);
  }
  sync_signed_client(worker);
  std::optional<MarketplaceAccess> access;
  const PricingControlEnvironment environment = pricing_environment(*held, access, shutdown);
  return run_profile_pricing_control(controller_view_, worker, held->handle(), environment, command);
}

void ProfileAccountServices::sync_signed_client(ProfileWorker& worker) {
  if (worker.shared_status) account_state_.shared_status = worker.shared_status;
  const SessionCheckinClient* client = account_->session.client.get();
  if (parts_.service) signed_clients_.sync(account_state_, client ? &client->checkin_client() : nullptr);
}

std::vector<std::string> ProfileAccountServices::pricing_rig_ids(const ProfileWorker& worker,
                                                                 const PricingControlCommand& command) {
  if (const auto* policy = std::get_if<SavePolicy>(&command)) {
    return policy->rig_ids ? *policy->rig_ids : controller_rig_ids(account_state_);
  }
  if (std::holds_alternative<TurnOnAutomaticPricing>(command)) return turn_on_rig_ids(worker);
  // Review, Apply, Stop and the economics take their rigs from the profile.
  return {};
}

void ProfileAccountServices::set_account_runtime(std::unique_ptr<AccountRuntime> runtime) {
  account_ = runtime ? std::move(runtime) : std::make_unique<AccountRuntime>();
  if (account_->clock == nullptr) account_->clock = parts_.clock;
}

namespace {

// The signed-in session's account and its service's issuer become what the
// open profile's snapshots name as their own: the account its controller
// requests and listing reads are checked against, the issuer its receipts
// are. Neither without a session.
void record_session_account(ProfileHandle& handle, const AccountRuntime& account) {
  ProfileSnapshotContext context;
  // Read twice a tick: only the label, not a copy of the whole status.
  if (account.session.client && account.shared_status) {
    account.shared_status->read([&](const SharedStatus& s) {
      if (s.account_label.empty()) return;
      context.account_id = s.account_label;
      context.context_issuer = std::string(kServiceIssuer);
    });
  }
  const ProfileSnapshotContext& held = handle.admission().context;
  if (held.account_id != context.account_id || held.context_issuer != context.context_issuer) {
    handle.set_snapshot_context(std::move(context));
  }
}

// The credentials a preparation needs: a profile opened with a selection
// or a credential layout has them, as the readiness summary counts them.
PreparationCredentials preparation_credentials(bool loaded, HandleProfile* held) {
  if (held == nullptr) return PreparationCredentials::NotConfigured;
  const bool present = loaded || held->layout() != nullptr || (held->files() && held->files()->selection);
  return present ? PreparationCredentials::Present : PreparationCredentials::NotConfigured;
}

// The preparation's steps verify the rigs with the owner's own Verify
// command and scan with the observation's scan, on this profile; the
// verification's hooks into the preparation stay out of its own steps.
void hand_preparation_the_profile(ProfilePreparation& preparation, RigVerificationRecord& record,
                                  AccountRuntime& runtime, AccountState& account, HandleProfile& held,
                                  const RigVerificationEnvironment& environment) {
  preparation.set_rig_verification([&record, &runtime, &account, &held, &environment](
                                       bool renewal, std::vector<std::string> rig_ids, const ActionStop& stop) {
    return run_preparation_rig_verification(record, runtime, account, held, environment, renewal,
                                            std::move(rig_ids), stop.control, stop.cancel);
  });
  preparation.set_listing_scan([&runtime, &account, &held, &environment](const std::vector<std::string>& rig_ids,
                                                                         bool status_only, const ActionStop& stop) {
    static const std::atomic<bool> never{false};
    const std::atomic<bool>& cancel = stop.control.stop_requested ? *stop.control.stop_requested : never;
    const ScanOutcome scanned = run_listing_scan(runtime, account, held, environment, rig_ids, status_only,
                                                 stop.cancel, cancel, &stop.control);
    return PreparationScan{static_cast<std::uint8_t>(scanned.result), scanned.seconds};
  });
}


}  // namespace

StorageStatus ready_provider_nonce_store(ProfileHandle& handle, const MarketplaceAccess& market) {
  const auto path = admitted_nonce_store(market);
  if (!path) return Ok<StorageError>();
  auto selected = read_selected_credentials(handle, market.credentials);
  if (!selected) return Err{selected.error()};
  if (auto attached = attach_keyed_nonce_store(handle, *path, *selected, market.nonce_services); !attached) {
    return attached;
  }
  if (auto bound = recheck_nonce_store_binding(*handle.nonce_store_a()); !bound) return storage_error(bound.error());
  return Ok<StorageError>();
}

StorageResult<bool> ProfileAccountServices::automatic_pricing_enabled(OpenedProfile& profile) {
  auto* held = dynamic_cast<HandleProfile*>(&profile);
  if (held == nullptr) return parts_.session->automatic_pricing_enabled(profile);
  return automatic_pricing_enabled_on(held->handle());
}

StorageStatus ProfileAccountServices::stop_automation(OpenedProfile& profile) {
  auto* held = dynamic_cast<HandleProfile*>(&profile);
  if (held == nullptr) return parts_.session->stop_automation(profile);
  return stop_automatic_pricing_for_preparation(controller_view_, held->handle());
}

void ProfileAccountServices::drop_pending_review(ProfileWorker& worker) {
  drop_pending_review_for_preparation(controller_view_, worker);
}

void ProfileAccountServices::cancel_pricing_preparation(ProfileWorker& worker, std::uint64_t sequence) {
  if (!worker.shared_status) return;
  account_state_.shared_status = worker.shared_status;
  preparation_.cancel({account_state_, *account_}, sequence);
}

StorageStatus ProfileAccountServices::advance_preparation_confirmation(ProfileWorker& worker, OpenedProfile& profile,
                                                                       const AccountCommand& command,
                                                                       const CommandControl& control,
                                                                       const std::atomic<bool>& shutdown) {
  const auto* action = std::get_if<account_command::ControllerAction>(&command);
  const auto* pending = std::get_if<account_command::PendingControllerOperation>(&command);
  auto* held = dynamic_cast<HandleProfile*>(&profile);
  bind_service_identity(worker);
  if (held != nullptr && worker.shared_status && ProfilePreparation::handles(command)) {
    account_state_.shared_status = worker.shared_status;
    hand_preparation_the_profile(preparation_, rig_verification_record_, *account_, account_state_, *held,
                                 rig_verification_);
    preparation_.run({account_state_, *account_, &held->handle(), preparation_credentials(credentials_present_, held),
                      &control, &shutdown},
                     command);
    return Ok<StorageError>();
  }
  if (held != nullptr && is_sign_in_command(command)) {
    bind_opened_session(worker, *held);
    return run_sign_in_command({*account_, worker, held->handle(),
                                preparation_credentials(credentials_present_, held) == PreparationCredentials::Present,
                                *parts_.clock, sign_in_});
  }
  if (held != nullptr && is_rig_verification_command(command)) {
    account_state_.shared_status = worker.shared_status;
    return run_rig_verification_command(rig_verification_record_, *account_, account_state_, *held,
                                        rig_verification_, command, control, shutdown);
  }
  if ((action == nullptr && pending == nullptr) || held == nullptr) {
    return parts_.session->advance_preparation_confirmation(worker, profile, command, control, shutdown);
  }
  account_state_.shared_status = worker.shared_status;
  const ActionStop stop{control, shutdown};
  if (action != nullptr) {
    if (action->action > static_cast<std::uint8_t>(ControllerActionKind::Stop)) {
      return storage_error(StorageErrorKind::InvalidRequest);
    }
    if (action->action == static_cast<std::uint8_t>(ControllerActionKind::Stop)) {
      preparation_.abandon_for_action({account_state_, *account_});
    }
    handle_controller_action(account_state_, held->handle(), static_cast<ControllerActionKind>(action->action),
                             action->rig_id, action->controller_generation, stop, system_random());
  } else {
    check_pending_controller_operation(account_state_, held->handle(), pending->rig_id, pending->request_id, stop,
                                       system_random());
  }
  return Ok<StorageError>();
}

void ProfileAccountServices::bind_opened_session(ProfileWorker& worker, HandleProfile& held) {
  if (session_bound_ || !worker.shared_status) return;
  ServiceApi* service = account_->service != nullptr ? account_->service : parts_.service.get();
  if (service == nullptr) return;
  session_bound_ = true;
  account_->shared_status = worker.shared_status;
  account_->service = service;
  if (account_->random == nullptr) account_->random = &system_random();
  auto identity = identity_reader_ ? identity_reader_(held.handle()) : read_installation_identity(held.handle());
  if (!identity || !identity->retained_account_session) return;
  const RetainedAccountSession retained = *identity->retained_account_session;
  AccountSession& session = account_->session;
  if (!session.capabilities) session.capabilities = std::vector<std::string>{std::string(kCheckinCapability)};
  SessionRestoreParts parts{*worker.shared_status,
                            account_->schedule,
                            *service,
                            worker.service_keys,
                            kServiceIssuer,
                            monotonic_whole_seconds(parts_.clock->monotonic()),
                            [&identity]() -> ProfileResult<InstallationIdentity> { return std::move(*identity); }};
  // A restored session's client is the one the tick checks in with.
  auto restored = check_in_account_session(session, retained, parts);
  if (!restored || *restored != SessionRestore::Restored || !session.client) return;
  worker.published_state_changed = true;
}

void ProfileAccountServices::run_account_tick(ProfileWorker& worker, OpenedProfile* profile,
                                              const std::atomic<bool>& shutdown, std::chrono::nanoseconds now) {
  (void)run_profile_tick(worker, profile, {}, shutdown, now);
}

AccountTickReport ProfileAccountServices::run_profile_tick(ProfileWorker& worker, OpenedProfile* profile,
                                                           const std::function<bool()>& storage_binding_holds,
                                                           const std::atomic<bool>& shutdown,
                                                           std::chrono::nanoseconds now) {
  auto* held = profile ? dynamic_cast<HandleProfile*>(profile) : nullptr;
  if (profile != nullptr && held == nullptr) {
    // Not a profile of this build's operations: the session runs its own.
    bw::run_account_tick(*account_, worker, shutdown, now);
    parts_.session->run_account_tick(worker, profile, shutdown, now);
    return {};
  }
  if (worker.shared_status) account_state_.shared_status = worker.shared_status;
  if (held != nullptr) record_session_account(held->handle(), *account_);
  // The marketplace side of this tick's automatic step lives until the
  // tick is over.
  std::optional<MarketplaceAccess> access;
  feed_published_ = false;
  const AccountTickSteps steps = held != nullptr && account_state_.shared_status
                                     ? tick_steps(worker, *held, access, shutdown)
                                     : AccountTickSteps{};
  AccountTickProfile ticked{held ? &held->handle() : nullptr, worker.snapshot.profile_generation,
                            storage_binding_holds, {}};
  // What the profile's admission reads, where the tick knows all of it: the
  // store and the files a native profile's credential state was admitted
  // on, or the store and the credential layout an opened store's check
  // rechecks. A profile admitted otherwise is admitted in full every tick.
  if (held != nullptr) {
    const AdmissionKind kind = held->handle().kind();
    const bool native = kind == AdmissionKind::CredentialState && held->files() != nullptr;
    const bool layout = kind == AdmissionKind::OpenedStore && held->layout() != nullptr;
    if (native || layout) {
      ticked.admission_stamp = [held, native] {
        return stamp_profile_admission(held->handle().store(), native ? held->files().get() : nullptr,
                                       native ? nullptr : held->layout().get());
      };
    }
  }
  auto report = run_profile_account_tick(*account_, recheck_, worker, ticked, steps, shutdown, now);
  // A tick whose feed step did not run publishes the feed here, so a
  // verified session starts its feed and a feed that stopped by itself is
  // shown.
  if (!feed_published_) publish_public_market(worker, *feed_, held != nullptr ? &held->handle() : nullptr);
  // A session this tick started or ended.
  if (held != nullptr) record_session_account(held->handle(), *account_);
  sync_signed_client(worker);
  return report;
}

ProfilePreparation::Inputs ProfileAccountServices::preparation_inputs(ProfileWorker& worker, HandleProfile& held,
                                                                      const std::atomic<bool>& shutdown) {
  account_state_.shared_status = worker.shared_status;
  bind_service_identity(worker);
  hand_preparation_the_profile(preparation_, rig_verification_record_, *account_, account_state_, held,
                               rig_verification_);
  return {account_state_, *account_, &held.handle(), preparation_credentials(credentials_present_, &held), nullptr,
          &shutdown};
}

namespace {

// What a poll of the running feed changes in the held snapshot.
auto shown_feed_fields(const PublicFeedStatus& s) {
  return std::tie(s.page_wait_seconds, s.page, s.page_issue, s.page_currency, s.active_connections, s.data_revision,
                  s.connection_limit, s.selected_currency, s.feed_state, s.connections_configured,
                  s.configured_connections, s.socket_connected);
}

// Takes what the running feed's threads delivered into the snapshot without
// starting a fetch; a feed that cannot drain is switched off.
void poll_public_feed(ProfileWorker& worker, PublicFeedHolder& holder) {
  PublicFeedState& feed = *holder.feed();
  WorkerSnapshot& shown = worker.snapshot;
  if (feed.drain_public_feed() != FeedOutcome::Ok) {
    (void)feed.set_public_feed_active(false, feed.scheduler().connections_present(), feed.scheduler().connections());
  }
  std::uint64_t revision = shown.public_feed.data_revision;
  if (apply_public_feed_updates(shown.public_listings, feed.take_public_feed_updates())) ++revision;
  const PublicFeedStatus status =
      describe_public_feed(holder.running() ? &feed : nullptr, revision, shown.market_display_currency);
  if (shown_feed_fields(status) != shown_feed_fields(shown.public_feed)) {
    shown.public_feed = status;
    worker.published_state_changed = true;
  }
}

}  // namespace

StorageStatus ProfileAccountServices::step_public_feed(ProfileWorker& worker, HandleProfile& held, bool account_work,
                                                       const std::atomic<bool>& stop, std::chrono::nanoseconds now) {
  feed_published_ = true;
  auto* holder = dynamic_cast<PublicFeedHolder*>(feed_.get());
  const auto running_feed = [holder]() -> PublicFeedState* {
    return holder != nullptr && holder->running() ? holder->feed() : nullptr;
  };
  if (account_work && running_feed() != nullptr) {
    // The account's own requests go first: the feed keeps its deadline
    // (extended or retired, never started anew) and only its deliveries
    // are taken.
    if (holder->starts_feeds() && !account_->preparation_deadline) {
      const AccountFeedReadiness readiness =
          probe_feed_readiness(worker.shared_status, holder->clock().unix_seconds());
      if (holder->follow_readiness(readiness, [] { return std::optional<FeedStartChoice>(); })) {
        worker.published_state_changed = true;
      }
    }
    if (running_feed() != nullptr) poll_public_feed(worker, *holder);
  } else {
    publish_public_market(worker, *feed_, &held.handle());
    PublicFeedState* feed = running_feed();
    if (!account_work && feed != nullptr && !feed_refresh_ && feed->is_market_refresh_due()) {
      feed_refresh_ = FeedRefresh{now + std::chrono::seconds(1), reinterpret_cast<std::uintptr_t>(feed),
                                  feed->deadline()};
    }
  }
  if (!feed_refresh_due(now)) return Ok<StorageError>();
  const FeedRefresh asked = *feed_refresh_;
  feed_refresh_.reset();
  PublicFeedState* feed = running_feed();
  // A feed retired, replaced or extended since it asked drops its request;
  // the refresh holds the feed's authority while it reads.
  if (feed == nullptr || reinterpret_cast<std::uintptr_t>(feed) != asked.feed || feed->deadline() != asked.deadline ||
      !feed->hold_authority_for_refresh()) {
    return Ok<StorageError>();
  }
  StorageStatus refreshed = paced_owner_refresh(worker, held, stop, now);
  feed->release_authority_after_refresh();
  return refreshed;
}

StorageStatus ProfileAccountServices::paced_owner_refresh(ProfileWorker& worker, HandleProfile& held,
                                                          const std::atomic<bool>& stop, std::chrono::nanoseconds now) {
  OwnerRefreshContext context{worker.owner_view, parts_.owner_api.get(), parts_.owner_access.get()};
  worker.published_state_changed = true;
  StorageStatus refreshed =
      bw::refresh_profile_state(worker, context, schedule_, &held, OwnerRefreshMode::PacedRetry, 0, {}, stop, now);
  // The window shows the rigs the snapshot carries: a read the tick retried
  // reaches it as a command's read does, not only the status line.
  worker.snapshot.known_rigs = describe_owner_view_or_default(*worker.owner_view);
  return refreshed;
}

bool ProfileAccountServices::owner_refresh_due(std::chrono::nanoseconds now) const {
  return schedule_.state == OwnerRefreshSchedule::State::Paced && schedule_.retry_at && now >= *schedule_.retry_at;
}

bool ProfileAccountServices::extension_review_stale() {
  return account_state_.shared_status && account_->session.prepared_review &&
         is_prepared_review_stale(account_->session, account_context_of(account_state_));
}

StorageResult<bool> ProfileAccountServices::keep_rig_scope(ProfileWorker& worker, HandleProfile& held,
                                                           const TickPricingState& picture,
                                                           bool verification_check_due,
                                                           const std::atomic<bool>& shutdown) {
  // Without a fresh cycle to start, the step only settles what an earlier
  // cycle left, which signs nothing without a current session; a due
  // re-check of the prepared scope still runs.
  if (!picture.fresh_cycle_clear && !verification_check_due) return true;
  const ProfilePreparation::Inputs inputs = preparation_inputs(worker, held, shutdown);
  if (picture.fresh_cycle_clear && picture.cycle_step_due && picture.scope_rig_ids) {
    auto enabled = automatic_pricing_enabled_on(held.handle());
    if (!enabled) return Err{enabled.error()};
    // While the enabled scope is being renewed no price is permitted.
    if (*enabled && preparation_.renew_enabled_scope(inputs, *picture.scope_rig_ids)) return false;
  }
  if (verification_check_due) {
    // The prepared scope's periodic re-check: proofs, leases and listings
    // renewed as they come due, for the rigs under automatic pricing.
    const bool confirmed = preparation_.check_exact_rig_confirmation(
        inputs, picture.scope_rig_ids.value_or(std::vector<std::string>{}));
    worker.published_state_changed = true;
    return confirmed || !picture.fresh_cycle_clear;
  }
  // A fresh cycle needs the exact rig confirmation: the session's held
  // snapshot for exactly the scope's rigs, each under a current lease.
  return picture.scope_rig_ids && !picture.scope_rig_ids->empty() &&
         is_session_valid_for_rigs(account_->session, account_context_of(account_state_), *picture.scope_rig_ids) &&
         collect_exact_rig_scope(account_state_, *picture.scope_rig_ids).has_value();
}

bool ProfileAccountServices::session_current() {
  return account_state_.shared_status &&
         is_account_session_current(account_->session, account_context_of(account_state_));
}

AccountTickSteps ProfileAccountServices::tick_steps(ProfileWorker& worker, HandleProfile& held,
                                                    std::optional<MarketplaceAccess>& access,
                                                    const std::atomic<bool>& shutdown) {
  AccountTickSteps steps;
  steps.other_work_due = [this](std::chrono::nanoseconds now) {
    return feed_->running() || owner_refresh_due(now) || feed_refresh_due(now) || extension_review_stale();
  };
  // The running preparation's step once its deadline passed.
  steps.verify_rigs = [this, &worker, &held](const std::atomic<bool>& stop, std::chrono::nanoseconds) {
    return preparation_.step_at_deadline(preparation_inputs(worker, held, stop));
  };
  steps.readiness_summary = [this, &worker, &held] { return build_pricing_readiness_summary(worker, &held, false); };
  // The public feed's per-tick step, then a paced owner refresh once due.
  steps.feed_and_refresh = [this, &worker, &held](bool account_work, const std::atomic<bool>& stop,
                                                  std::chrono::nanoseconds now) -> StorageStatus {
    if (auto stepped = step_public_feed(worker, held, account_work, stop, now); !stepped) return stepped;
    if (!owner_refresh_due(now)) return Ok<StorageError>();
    return paced_owner_refresh(worker, held, stop, now);
  };
  steps.rig_scope = [this, &worker, &held](const TickPricingState& picture, bool check_due,
                                           const std::atomic<bool>& stop) {
    return keep_rig_scope(worker, held, picture, check_due, stop);
  };
  steps.verification_check_due = [this](std::chrono::nanoseconds now) {
    return preparation_.verification_check_due(now);
  };
  // A prepared rental-extension review whose rental binding lapsed is
  // retired once: Confirm goes and the readiness is shown again.
  steps.extension_recheck = [this, &worker, &held]() -> StorageStatus {
    if (!extension_review_stale()) return Ok<StorageError>();
    retire_prepared_review(account_->session, account_context_of(account_state_));
    account_->session.prepared_review->closing = true;
    worker.published_state_changed = true;
    return build_pricing_readiness_summary(worker, &held, false);
  };
  steps.session_current = [this] { return session_current(); };
  steps.session_valid_for_rigs = [this](const std::vector<std::string>& rig_ids) {
    return account_state_.shared_status &&
           is_session_valid_for_rigs(account_->session, account_context_of(account_state_), rig_ids);
  };

  const PricingControlEnvironment environment = pricing_environment(held, access, shutdown);
  const PrepareProviderContext prepare = environment.prepare_context;
  const auto listing_snapshot = environment.apply.listing_snapshot;
  steps.market_demand = [this, prepare, listing_snapshot](ProfileHandle& handle) {
    // The market of each target is the algorithm its held listing shows.
    PrepareDemandContext demand = [prepare, listing_snapshot](const std::string& rig_id, const std::string& currency,
                                                              std::uint64_t now) -> std::optional<DemandContext> {
      if (!prepare || !listing_snapshot) return std::nullopt;
      const auto context = prepare(rig_id, currency, now);
      const auto listing = listing_snapshot(rig_id, currency);
      if (!context || !listing) return std::nullopt;
      return DemandContext{context->rig_id, context->context_id, context->observation_digest, listing->algorithm};
    };
    return build_tick_market_demand(handle, demand, *parts_.clock);
  };

  if (automatic_backoff_of_ != &held.handle()) {
    automatic_backoff_ = {};
    automatic_backoff_of_ = &held.handle();
  }
  AutomaticPricingParts parts;
  parts.prepare_context = environment.prepare_context;
  // Nothing is signed for a session that is not current.
  parts.session_client = [this, client = environment.session_client]() -> SignedServiceClient* {
    return client && session_current() ? client() : nullptr;
  };
  parts.listing_snapshot = environment.apply.listing_snapshot;
  parts.validate_identity = environment.apply.validate_identity;
  parts.access = environment.apply.access;
  if (parts.access != nullptr) parts.credentials = parts.access->credentials;
  parts.journal_binding = environment.apply.journal_binding;
  // The selected key's provider nonce store, opened and kept in the handle
  // before a cycle starts, so a store that cannot serve stops the step
  // before any cycle exists.
  parts.ready_nonce_store = [market = environment.apply.access](ProfileHandle& handle) -> StorageStatus {
    if (market == nullptr) return Ok<StorageError>();
    return ready_provider_nonce_store(handle, *market);
  };
  parts.pacing_clock = parts_.marketplace && parts_.marketplace->nonce_services.clock != nullptr
                           ? parts_.marketplace->nonce_services.clock
                           : &system_pacing_clock();
  parts.clock = environment.clock;
  parts.random = environment.random;
  steps.automatic_step = make_automatic_pricing_step(std::move(parts), automatic_backoff_);
  return steps;
}

void ProfileAccountServices::bind_service_identity(const ProfileWorker& worker) {
  if (rig_verification_.keys == nullptr || keys_from_worker_) {
    rig_verification_.keys = &worker.service_keys;
    keys_from_worker_ = true;
  }
  if (rig_verification_.issuer.empty()) rig_verification_.issuer = std::string(kServiceIssuer);
}

void ProfileAccountServices::clear_owner_refresh_schedule() {
  schedule_ = {};
  parts_.session->clear_owner_refresh_schedule();
}

StorageStatus ProfileAccountServices::refresh_profile_state(ProfileWorker& worker, OpenedProfile& profile,
                                                            std::uint8_t mode) {
  OwnerRefreshContext context{worker.owner_view, parts_.owner_api.get(), parts_.owner_access.get()};
  const std::atomic<bool> never_stopped{false};
  return bw::refresh_profile_state(worker, context, schedule_, &profile,
                                   mode > 2 ? OwnerRefreshMode::Command : static_cast<OwnerRefreshMode>(mode), 0, {},
                                   never_stopped, parts_.clock->monotonic());
}

namespace {

constexpr std::size_t kMaxCredentialFileBytes = 32768;

// The typed pair, or the document of the selected file read with the
// profile's user protection (at most 32 KiB, never through a link).
StorageResult<CredentialDocument> candidate_document(const AccountSessionServices::CredentialSource& source,
                                                     const NativeProfileFiles& files) {
  if (source.typed != nullptr) return CredentialDocument{source.typed->api_key, source.typed->api_secret};
  if (source.file == nullptr || files.protection == nullptr) return storage_error(StorageErrorKind::InvalidRequest);
  auto opened = open_file_exclusive_read(source.file->credential_file.string());
  if (!opened) return storage_error(opened.error());
  auto content = read_bound_file(*opened, kMaxCredentialFileBytes);
  if (!content) return storage_error(content.error());
  auto document = load_credential_document(*files.protection, *content, source.file->plaintext);
  if (!document) return storage_error(document.error());
  return std::move(*document);
}

CredentialSelectionRequest selection_request(const AccountSessionServices::CredentialSource& source,
                                             const CredentialDocument& candidate) {
  if (source.typed != nullptr) return TypedCredentials{CredentialDocument{candidate.api_key, candidate.api_secret}};
  return ExternalCredentials{source.file->credential_file.string(),
                             source.file->plaintext ? CredentialProtection::Plaintext : CredentialProtection::Dpapi};
}

}  // namespace

StorageResult<AccountSessionServices::CredentialOutcome> ProfileAccountServices::validate_and_save_credentials(
    ProfileWorker& worker, OpenedProfile& profile, CredentialSource source, std::uint64_t generation,
    const std::atomic<bool>& shutdown) {
  auto* held = dynamic_cast<HandleProfile*>(&profile);
  if (held == nullptr || !held->files()) {
    // Not a native profile of this build: the session validates and saves.
    auto outcome = parts_.session->validate_and_save_credentials(worker, profile, source, generation, shutdown);
    if (outcome && *outcome == CredentialOutcome::Saved) {
      credentials_present_ = true;
      schedule_ = {};  // saved credentials end a pacing wait
    }
    return outcome;
  }
  NativeProfileFiles& files = *held->files();
  auto candidate = candidate_document(source, files);
  if (!candidate) return Err{candidate.error()};

  // The probe and the read after the save take nonces reserved for the new
  // key; the reservation's guards are held until the read is over.
  auto grant = parts_.owner_access->reserve_candidate_read(profile, *candidate);
  if (!grant) return Err{grant.error()};
  mark_owner_refresh_validating(*worker.owner_view);
  auto validated = parts_.owner_api->probe_mrr_account(*candidate, grant->probe_nonce, shutdown);
  if (!validated) {
    // Nothing is saved; the owner view says why the pair was refused.
    mark_owner_refresh_failed(*worker.owner_view, validated.error().kind);
    return CredentialOutcome::Rejected;
  }
  if (validated->broader_than_rigs && worker.shared_status) warn_broad_key_permissions(*worker.shared_status);

  const CredentialSelectionRequest request = selection_request(source, *candidate);
  ProfileHandle& handle = held->handle();
  auto select = [&]() -> StorageStatus {
    auto saved = select_credentials(handle.store(), files, system_random(), generation, request, *validated);
    if (!saved) return Err{saved.error()};
    return Ok<StorageError>();
  };
  if (files.selection) {
    if (auto replaced = replace_selected_credentials(handle, select); !replaced) return Err{replaced.error()};
  } else {
    if (auto selected = select(); !selected) return Err{selected.error()};
    if (auto reread = handle.read_profile_snapshot(); !reread) return Err{reread.error()};
  }
  credentials_present_ = true;
  schedule_ = {};  // saved credentials end a pacing wait
  worker.snapshot.credentials_configured = true;

  auto data = parts_.owner_api->fetch_owner_data(*candidate, std::move(*validated), grant->data_nonces, shutdown);
  grant->guards.reset();
  if (!data) {
    mark_owner_refresh_failed(*worker.owner_view, data.error().kind);
    if (data.error().kind == MarketplaceErrorKind::RateLimited ||
        data.error().kind == MarketplaceErrorKind::Unavailable) {
      auto recorded = parts_.owner_access->record_mrr_backoff(
          profile, std::max(data.error().retry_after_seconds, kMinimumMrrBackoffSeconds));
      if (!recorded) return Err{recorded.error()};
    }
    return CredentialOutcome::Saved;
  }
  record_owner_refresh_result(*worker.owner_view, *data);
  return CredentialOutcome::Saved;
}

template <class Run>
StorageStatus ProfileAccountServices::run_extension_review(ProfileWorker& worker, ProfileHandle& handle, Run run) {
  if (!worker.shared_status) return storage_error(StorageErrorKind::InvalidRequest);
  account_state_.shared_status = worker.shared_status;
  ExtensionReviewStore store = profile_extension_review_store(handle);
  ExtensionReviewParts parts{account_->session, account_context_of(account_state_), store, system_random(),
                             [this] { refresh_rig_readiness(account_state_); }, {}};
  return run(parts);
}

StorageStatus ProfileAccountServices::check_extension_review(ProfileWorker& worker, OpenedProfile& profile,
                                                             const ReviewRentalExtension& review) {
  auto* held = dynamic_cast<HandleProfile*>(&profile);
  if (held == nullptr) return parts_.session->check_extension_review(worker, profile, review);
  return run_extension_review(worker, held->handle(), [&](ExtensionReviewParts& parts) {
    return bw::check_extension_review(parts, review.profile_generation, review.rig, review.hours, review.minutes);
  });
}

StorageStatus ProfileAccountServices::cancel_rental_extension_review(ProfileWorker& worker, OpenedProfile& profile,
                                                                     const CancelRentalExtensionReview& cancel) {
  auto* held = dynamic_cast<HandleProfile*>(&profile);
  if (held == nullptr) return parts_.session->cancel_rental_extension_review(worker, profile, cancel);
  return run_extension_review(worker, held->handle(), [&](ExtensionReviewParts& parts) {
    return bw::cancel_rental_extension_review(parts, cancel.profile_generation, cancel.review_id);
  });
}

StorageStatus ProfileAccountServices::build_history_view(ProfileWorker& worker, OpenedProfile& profile,
                                                         std::uint8_t kind) {
  if (kind > static_cast<std::uint8_t>(HistoryLoadKind::MoreActivity)) {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  auto* held = dynamic_cast<HandleProfile*>(&profile);
  if (held == nullptr) return parts_.session->build_history_view(worker, profile, kind);
  ProfileHistorySource source(held->handle());
  const SharedStatus shared = worker.shared_status->copy().value_or(build_no_profile_account_view());
  bw::build_history_view(worker.history_view, source, static_cast<HistoryLoadKind>(kind), shared,
                         worker.pricing_view, describe_owner_view_or_default(*worker.owner_view));
  return Ok<StorageError>();
}

namespace {

// The history lists follow the open profile after each summary; they are
// read again only when its generation moved.
void refresh_open_history(ProfileWorker& worker, ProfileHandle& handle) {
  if (worker.snapshot.profile_status != status_byte(WorkerProfileStatus::Open) ||
      !worker.snapshot.profile_generation) {
    worker.history_view = build_no_profile_history_view();
    worker.snapshot.history = worker.history_view.published;
    return;
  }
  ProfileHistorySource source(handle);
  const SharedStatus shared = worker.shared_status->copy().value_or(build_no_profile_account_view());
  const std::uint64_t before = worker.history_view.published.revision;
  refresh_history_view(worker.history_view, source, worker.snapshot.installation_id,
                       *worker.snapshot.profile_generation, shared, worker.pricing_view,
                       describe_owner_view_or_default(*worker.owner_view));
  worker.snapshot.history = worker.history_view.published;
  if (worker.history_view.published.revision != before) worker.published_state_changed = true;
}

}  // namespace

StorageStatus ProfileAccountServices::build_pricing_readiness_summary(ProfileWorker& worker, OpenedProfile* profile,
                                                                      bool refresh_history) {
  if (profile == nullptr) {
    credentials_present_ = false;
    build_no_profile_summary(worker);
    return Ok<StorageError>();
  }
  auto* held = dynamic_cast<HandleProfile*>(profile);
  if (held == nullptr) return parts_.session->build_pricing_readiness_summary(worker, profile, true);
  bind_opened_session(worker, *held);
  SessionReadiness session;
  // A profile opened with a credential selection has its credentials.
  const std::shared_ptr<NativeProfileFiles>& files = held->files();
  session.credentials_present = credentials_present_ || held->layout() != nullptr || (files && files->selection);
  session.public_feed_running = feed_->running();
  session.now = parts_.clock->unix_seconds();
  session.has_scope_authority = [this](const std::vector<std::string>& rig_ids) {
    return account_ && account_state_.clock != nullptr && account_state_.shared_status &&
           has_scope_authority(account_->session, account_context_of(account_state_), rig_ids);
  };
  if (worker.shared_status) {
    account_state_.shared_status = worker.shared_status;
    if (auto progress = preparation_.progress({account_state_, *account_})) {
      session.preparation_progress = progress->text;
      if (session.now && progress->seconds <= std::numeric_limits<std::uint64_t>::max() - *session.now) {
        session.preparation_due = *session.now + progress->seconds;
      }
    }
  }
  auto built = build_profile_readiness_summary(worker, held->handle(), session);
  if (!built || !refresh_history) return built;
  refresh_open_history(worker, held->handle());
  return Ok<StorageError>();
}

std::unique_ptr<ProfileAccountServices> make_profile_account_services(ProfileAccountSetup setup) {
  ProfileAccountParts parts;
  DelegatedReadReservation delegated =
      profile_delegated_reads(setup.nonce_store_path, setup.nonce_services, setup.protection);
  DelegatedCollectionAccess collection =
      profile_delegated_collection(setup.nonce_store_path, setup.nonce_services, setup.protection);
  parts.session = std::move(setup.session);
  parts.owner_api = std::make_unique<HttpsMrrOwnerApi>(std::move(setup.mrr));
  parts.owner_access = std::make_unique<HandleOwnerReadAccess>(HandleOwnerReadParts{
      std::move(setup.nonce_store_path), {}, std::move(setup.nonce_services), setup.protection});
  parts.clock = setup.clock;
  parts.marketplace = std::move(setup.marketplace);
  parts.service = std::move(setup.service);
  auto services = std::make_unique<ProfileAccountServices>(std::move(parts));
  services->set_account_runtime(std::move(setup.account));
  services->rig_verification_environment().reserve = std::move(delegated);
  services->rig_verification_environment().collection = std::move(collection);
  return services;
}

}  // namespace bw
