// The periodic tick on the open profile and the steps it runs.

#include "app/worker/profile_account_services.h"

#include <utility>

#include "app/account/session/account_session.h"
#include "app/pricing/automatic/automatic_pricing_step.h"
#include "app/worker/handle_profile.h"
#include "app/worker/public_market_snapshot.h"
#include "core/protocol/service_identity.h"

namespace bw {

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

}  // namespace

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
      ticked.admission_stamp = [this, held, native] {
        return stamp_profile_admission(held->handle().store(), native ? held->files().get() : nullptr,
                                       native ? nullptr : held->layout().get(), &recheck_.admission.held_objects);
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

  // Nothing is signed for a session that is not current.
  const PricingControlEnvironment environment = pricing_environment(held, access, shutdown, true);
  PricingAccount* account = environment.account;
  steps.market_demand = [this, account](ProfileHandle& handle) {
    // The market of each target is the algorithm its held listing shows.
    PrepareDemandContext demand = [account](const std::string& rig_id, const std::string& currency,
                                            std::uint64_t now) -> std::optional<DemandContext> {
      const auto context = account->prepare_context(rig_id, currency, now);
      const auto listing = account->listing_snapshot(rig_id, currency);
      if (!context || !listing) return std::nullopt;
      return DemandContext{context->rig_id, context->context_id, context->observation_digest, listing->algorithm};
    };
    return build_tick_market_demand(handle, demand, *parts_.clock, &recheck_.market_demand);
  };

  if (automatic_backoff_of_ != &held.handle()) {
    automatic_backoff_ = {};
    automatic_backoff_of_ = &held.handle();
  }
  AutomaticPricingParts parts;
  parts.account = account;
  parts.access = environment.apply.access;
  if (parts.access != nullptr) parts.credentials = parts.access->credentials;
  parts.journal_binding = environment.apply.journal_binding;
  parts.pacing_clock = parts_.marketplace && parts_.marketplace->nonce_services.clock != nullptr
                           ? parts_.marketplace->nonce_services.clock
                           : &system_pacing_clock();
  parts.clock = environment.clock;
  parts.random = environment.random;
  steps.automatic_step = AutomaticPricingStep(std::move(parts), automatic_backoff_);
  return steps;
}

}  // namespace bw
