// The account tick on the open profile: the runner, the steps it runs, and
// what it resets when the profile closes.

#include "app/worker/account_tick_runner.h"

#include <optional>
#include <utility>

#include "app/account/controller/rig_readiness.h"
#include "app/account/preparation/preparation_flow.h"
#include "app/account/session/account_session.h"
#include "app/account/session/session_restore.h"
#include "app/interfaces/no_profile_views.h"
#include "app/pricing/automatic/automatic_pricing_step.h"
#include "app/pricing/settling/automatic_write_text.h"
#include "app/pricing/reconciliation/open_execution_reconcile.h"
#include "app/worker/handle_profile.h"
#include "app/worker/profile_tick_order.h"
#include "app/worker/open_account_session.h"
#include "app/worker/owner_data_reads.h"
#include "app/worker/preparation_commands.h"
#include "app/worker/pricing_commands.h"
#include "app/worker/pricing_environment_source.h"
#include "app/worker/public_feed_settings.h"
#include "app/worker/public_market_snapshot.h"
#include "app/worker/settle_disk_full.h"
#include "core/protocol/service_identity.h"
#include "profile/operations/automation/automation_head_read.h"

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

// The profile's checks on one tick: the admitted storage's binding, and the
// stamp of what the profile's admission reads, where the tick knows all of
// it: the store and the files a native profile's credential state was
// admitted on, or the store and the credential layout an opened store's
// check rechecks. A profile admitted otherwise is admitted in full every
// tick.
class ProfileTickChecks final : public AccountTickChecks {
 public:
  ProfileTickChecks(StorageGate* storage_binding, std::chrono::nanoseconds now, HandleProfile* held,
                    AdmissionStampMemo& memo)
      : storage_binding_(storage_binding), now_(now), held_(held), memo_(memo) {
    if (held != nullptr) {
      const AdmissionKind kind = held->handle().kind();
      native_ = kind == AdmissionKind::CredentialState && held->files() != nullptr;
      layout_ = kind == AdmissionKind::OpenedStore && held->layout() != nullptr;
    }
  }

  bool storage_binding_holds() override {
    return storage_binding_ == nullptr || storage_binding_->check_storage_binding_on_tick(now_);
  }
  std::optional<ProfileAdmissionStamp> admission_stamp() override {
    if (!native_ && !layout_) return std::nullopt;
    return stamp_profile_admission(held_->handle().store(), native_ ? held_->files().get() : nullptr,
                                   native_ ? nullptr : held_->layout().get(), &memo_);
  }

 private:
  StorageGate* storage_binding_;
  std::chrono::nanoseconds now_;
  HandleProfile* held_;
  AdmissionStampMemo& memo_;
  bool native_ = false;
  bool layout_ = false;
};

}  // namespace

// The tick's steps on the held profile: the market demand, the session
// checks, the preparation's step at its deadline, the feed and a due owner
// refresh, the rig-scope upkeep, one automatic pricing step and the
// extension review re-check. The marketplace side of the automatic step is
// made when the steps are, and lives in `access` as long as they do.
class AccountTickRunner::TickSteps final : public AccountTickSteps {
 public:
  TickSteps(AccountTickRunner& runner, ProfileWorker& worker, HandleProfile& held,
            std::optional<MarketplaceAccess>& access, const std::atomic<bool>& shutdown)
      : runner_(runner), parts_(runner.parts_), worker_(worker), held_(held) {
    // Nothing is signed for a session that is not current.
    const PricingControlEnvironment environment = parts_.pricing.make(held, access, shutdown, true, &worker);
    pricing_account_ = environment.account;
    // No command's progress line follows an automatic write: the status line
    // says each of its moments as it comes.
    if (access) {
      access->write_moment = [this](const ListingWriteMoment& moment) {
        say_while_it_runs(automatic_write_moment_sentence(moment));
      };
    }
    if (runner.automatic_backoff_of_ != &held.handle()) {
      runner.automatic_backoff_ = {};
      runner.automatic_backoff_of_ = &held.handle();
    }
    AutomaticPricingParts parts;
    parts.account = pricing_account_;
    parts.access = environment.apply.access;
    if (parts.access != nullptr) parts.credentials = parts.access->credentials;
    parts.journal_binding = environment.apply.journal_binding;
    parts.pacing_clock = parts_.pricing.pacing_clock();
    parts.clock = environment.clock;
    parts.random = environment.random;
    parts.rotation_retry = environment.rotation_retry;
    automatic_.emplace(std::move(parts), runner.automatic_backoff_);
  }

  bool other_work_due(std::chrono::nanoseconds now) override {
    return parts_.feed.public_feed_running() || parts_.owner_data.owner_refresh_due(now) ||
           parts_.feed.feed_refresh_due(now) || parts_.session.extension_review_stale();
  }
  StorageResult<std::optional<MarketDemandIntent>> market_demand(ProfileHandle& handle) override {
    // The market of each target is the algorithm its held listing shows.
    PrepareDemandContext demand = [account = pricing_account_](const std::string& rig_id, const std::string& currency,
                                                               std::uint64_t now) -> std::optional<DemandContext> {
      const auto context = account->prepare_context(rig_id, currency, now);
      const auto listing = account->listing_snapshot(rig_id, currency);
      if (!context || !listing) return std::nullopt;
      return DemandContext{context->rig_id, context->context_id, context->observation_digest, listing->algorithm};
    };
    return build_tick_market_demand(handle, demand, *parts_.clock, &runner_.recheck_.market_demand);
  }
  // The running preparation's step once its deadline passed.
  bool verify_rigs(const std::atomic<bool>& shutdown, std::chrono::nanoseconds) override {
    RigVerificationRoad road = parts_.preparation.preparation_road(worker_, held_);
    const PreparationSaid before = runner_.preparation_said_now();
    const bool stepped =
        parts_.preparation.preparation().step_at_deadline(parts_.preparation.preparation_inputs(held_, road, shutdown));
    if (stepped) runner_.note_preparation_text(before);
    return stepped;
  }
  StorageStatus readiness_summary() override {
    return parts_.owner_data.build_pricing_readiness_summary(worker_, &held_, false);
  }
  // The public feed's per-tick step, then a paced owner refresh once due.
  StorageStatus feed_and_refresh(bool account_work, const std::atomic<bool>& shutdown,
                                 std::chrono::nanoseconds now) override {
    runner_.feed_published_ = true;
    const auto refresh_owner = [&] { return parts_.owner_data.paced_owner_refresh(worker_, held_, shutdown, now); };
    BW_TRY_STATUS(parts_.feed.step(worker_, held_, account_work, now, refresh_owner));
    if (!parts_.owner_data.owner_refresh_due(now)) return Ok<StorageError>();
    return parts_.owner_data.paced_owner_refresh(worker_, held_, shutdown, now);
  }
  StorageResult<bool> rig_scope(const TickPricingState& picture, bool verification_check_due,
                                const std::atomic<bool>& shutdown) override {
    return runner_.keep_rig_scope(worker_, held_, picture, verification_check_due, shutdown);
  }
  bool session_current() override { return parts_.session.session_current(); }
  bool session_valid_for_rigs(const std::vector<std::string>& rig_ids) override {
    AccountState& state = parts_.session.state();
    return state.shared_status &&
           is_session_valid_for_rigs(parts_.session.runtime().session, account_context_of(state), rig_ids);
  }
  PricingStepResult<std::optional<std::string>> automatic_step(ProfileHandle& handle,
                                                               const std::atomic<bool>& shutdown) override {
    auto stepped = (*automatic_)(handle, shutdown);
    // A step the full disk stopped holds its sent change; one that said
    // what it did got past the disk.
    if (!stepped && stepped.error().error && is_disk_full(*stepped.error().error)) {
      worker_.settle_held_by_full_disk = true;
    } else if (stepped && *stepped) {
      worker_.settle_held_by_full_disk = false;
    }
    // A step that said nothing in the end leaves the line as it found it,
    // never on a wait that is over.
    if (said_before_ && stepped && !*stepped) worker_.snapshot.status_text = std::move(*said_before_);
    said_before_.reset();
    return stepped;
  }
  // A prepared rental-extension review whose rental binding lapsed is
  // retired once: Confirm goes and the readiness is shown again.
  StorageStatus extension_recheck() override {
    if (!parts_.session.extension_review_stale()) return Ok<StorageError>();
    AccountSession& session = parts_.session.runtime().session;
    retire_prepared_review(session, account_context_of(parts_.session.state()));
    session.prepared_review->closing = true;
    worker_.published_state_changed = true;
    return parts_.owner_data.build_pricing_readiness_summary(worker_, &held_, false);
  }

 private:
  // A sentence of the running step, shown and published at once.
  void say_while_it_runs(std::string text) {
    if (!said_before_) said_before_ = worker_.snapshot.status_text;
    worker_.snapshot.status_text = std::move(text);
    worker_.published_state_changed = true;
    if (worker_.publish_now) worker_.publish_now();
  }

  AccountTickRunner& runner_;
  AccountTickParts& parts_;
  ProfileWorker& worker_;
  HandleProfile& held_;
  PricingAccount* pricing_account_ = nullptr;
  std::optional<std::string> said_before_;         // the line before the step's first moment
  std::optional<AutomaticPricingStep> automatic_;  // built with the steps
};

void AccountTickRunner::reset_account_state() {
  parts_.session.set_credentials_present(false);
  // Leases and verification belong to the profile that was open.
  AccountState& state = parts_.session.state();
  AccountRuntime& account = parts_.session.runtime();
  if (state.shared_status) reset_account_session_state(state);
  end_account_session(account);
  account.preparation_deadline.reset();
  account.preparation_remaining.reset();
  recheck_ = {};
  parts_.feed.forget_feed_refresh();
  parts_.pricing_commands.forget_controller_view();
  parts_.pricing.reset_pacing();
  parts_.session.drop_signed_client();
  parts_.preparation.reset();
  // The closed profile's preparation and its sentence go with it: after a
  // reopen the window would still show its names to confirm or its step.
  // So does its listing snapshot, held and shown: after a reopen it would
  // read as verified with no session to have read it.
  account.session.snapshot.reset();
  if (state.shared_status) {
    state.shared_status->update([](SharedStatus& s) {
      const SharedStatus none = build_no_profile_account_view();
      s.preparation = none.preparation;
      clear_confirmation_evidence(s);
      s.status_text = none.status_text;
      s.observation_message = none.observation_message;
      s.observation_rows.clear();
      s.observed_from.reset();
      s.valid_until.reset();
      s.observation_deadline.reset();
      s.observation_fresh = false;
      s.observation_ready = false;
    });
  }
  // The session's client belongs to the profile that was open; its
  // restore marker stays, so the same saved session is not restored twice.
  if (account.shared_status) end_session(account.session, *account.shared_status);
  parts_.fallback.reset_account_state();
}

void AccountTickRunner::command_ran() {
  recheck_.invalidate();
  parts_.fallback.command_ran();
}

void AccountTickRunner::run_account_tick(ProfileWorker& worker, HandleProfile* profile,
                                         const std::atomic<bool>& shutdown, std::chrono::nanoseconds now) {
  (void)run_profile_tick(worker, profile, nullptr, shutdown, now);
}

AccountTickReport AccountTickRunner::run_profile_tick(ProfileWorker& worker, HandleProfile* held,
                                                      StorageGate* storage_binding,
                                                      const std::atomic<bool>& shutdown,
                                                      std::chrono::nanoseconds now) {
  OpenAccountSession& session = parts_.session;
  session.adopt_status(worker);
  if (held != nullptr) record_session_account(held->handle(), session.runtime());
  // The rig control rows follow a lease that ran out by itself.
  if (session.state().shared_status) refresh_lapsed_rig_readiness(session.state());
  // The marketplace side of this tick's automatic step lives until the
  // tick is over.
  std::optional<MarketplaceAccess> access;
  feed_published_ = false;
  std::optional<TickSteps> steps;
  if (held != nullptr && session.state().shared_status) steps.emplace(*this, worker, *held, access, shutdown);
  ProfileTickChecks checks(storage_binding, now, held, recheck_.admission.stamps);
  const AccountTickProfile ticked{held ? &held->handle() : nullptr, worker.snapshot.profile_generation, &checks,
                                  held != nullptr && held->older_database().has_value()};
  const bool verification_check_due = steps && parts_.preparation.preparation().verification_check_due(now);
  preparation_said_.reset();
  auto report = run_profile_account_tick(session.runtime(), recheck_, worker, ticked, steps ? &*steps : nullptr,
                                         verification_check_due, shutdown, now);
  report.preparation_text = std::move(preparation_said_);
  preparation_said_.reset();
  // The steps' account side is not used again this tick.
  steps.reset();
  if (held != nullptr) reconcile_interrupted_apply(worker, *held, shutdown, report);
  // A tick whose feed step did not run publishes the feed here, so a
  // verified session starts its feed and a feed that stopped by itself is
  // shown.
  if (!feed_published_) {
    publish_public_market(worker, parts_.feed.feed(), held != nullptr ? &held->handle() : nullptr);
  }
  // A session this tick started or ended.
  if (held != nullptr) record_session_account(held->handle(), session.runtime());
  session.sync_signed_client(worker);
  return report;
}

AccountTickRunner::PreparationSaid AccountTickRunner::preparation_said_now() const {
  const AccountState& state = parts_.session.state();
  PreparationSaid said;
  if (state.shared_status) {
    state.shared_status->read([&](const SharedStatus& s) {
      said.text = s.status_text;
      said.said_wait_number = s.preparation.said_wait_number;
    });
  }
  return said;
}

// A step that said nothing new and named no new wait leaves the status line
// to the rest of the window; a new wait under the same sentence (the
// marketplace's pacing met twice) is said again. A wait the step began
// without a sentence of its own never says an earlier sentence again: its
// count would start over for a wait that is not the one it names.
void AccountTickRunner::note_preparation_text(const PreparationSaid& before) {
  PreparationSaid now = preparation_said_now();
  if (!now.text.empty() && (now.text != before.text || now.said_wait_number != before.said_wait_number)) {
    preparation_said_ = std::move(now.text);
  }
}

StorageResult<bool> AccountTickRunner::keep_rig_scope(ProfileWorker& worker, HandleProfile& held,
                                                      const TickPricingState& picture, bool verification_check_due,
                                                      const std::atomic<bool>& shutdown) {
  // Without a fresh cycle to start, the step only settles what an earlier
  // cycle left, which signs nothing without a current session; a due
  // re-check of the prepared scope still runs.
  if (!picture.fresh_cycle_clear && !verification_check_due) return true;
  RigVerificationRoad road = parts_.preparation.preparation_road(worker, held);
  const ProfilePreparation::Inputs inputs = parts_.preparation.preparation_inputs(held, road, shutdown);
  ProfilePreparation& preparation = parts_.preparation.preparation();
  AccountState& state = parts_.session.state();
  if (picture.fresh_cycle_clear && picture.cycle_step_due && picture.scope_rig_ids) {
    BW_TRY(auto enabled, automatic_pricing_enabled_on(held.handle()));
    // While the enabled scope is being renewed no price is permitted.
    const PreparationSaid before = preparation_said_now();
    if (enabled && preparation.renew_enabled_scope(inputs, *picture.scope_rig_ids)) {
      note_preparation_text(before);
      return false;
    }
  }
  if (verification_check_due) {
    // The prepared scope's periodic re-check: proofs, leases and listings
    // renewed as they come due, for the rigs under automatic pricing.
    const bool confirmed = preparation.check_exact_rig_confirmation(
        inputs, picture.scope_rig_ids.value_or(std::vector<std::string>{}));
    worker.published_state_changed = true;
    return confirmed || !picture.fresh_cycle_clear;
  }
  // A fresh cycle needs the exact rig confirmation: the session's held
  // snapshot for exactly the scope's rigs, each under a current lease.
  return picture.scope_rig_ids && !picture.scope_rig_ids->empty() &&
         is_session_valid_for_rigs(parts_.session.runtime().session, account_context_of(state),
                                   *picture.scope_rig_ids) &&
         collect_exact_rig_scope(state, *picture.scope_rig_ids).has_value();
}

void AccountTickRunner::reconcile_interrupted_apply(ProfileWorker& worker, HandleProfile& held,
                                                    const std::atomic<bool>& shutdown, AccountTickReport& report) {
  const PricingControlEnvironment& pricing = parts_.pricing.environment();
  if (!worker.interrupted_apply || report.close_profile || report.failure || report.automatic_step_ran ||
      shutdown.load() || pricing.clock == nullptr) {
    return;
  }
  // The signed client is brought up to date only for a tick that may
  // reconcile, as a pricing command brings it.
  parts_.session.sync_signed_client(worker);
  if (!parts_.session.session_current()) return;
  // The same clock and pacing as the reconciliation Review runs first.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(pricing.clock->monotonic()).count();
  const std::uint64_t now = ms < 0 ? 0 : static_cast<std::uint64_t>(ms) / 1000;
  if (pricing.backoff == nullptr || !pricing.backoff->may_attempt(now)) return;
  // A cycle opened since the summary owns the open execution.
  auto head = load_automation_head(held.handle());
  if (!head) {
    report.failure = head.error();
    return;
  }
  if (head->active_cycle_id) return;
  std::optional<MarketplaceAccess> access;
  const PricingControlEnvironment environment = parts_.pricing.make(held, access, shutdown, true, &worker);
  std::optional<RecoverySession> recovery = recovery_session_of(environment);
  if (!recovery) return;
  auto done = reconcile_open_execution_once(held.handle(), *recovery, *environment.apply.access, *environment.backoff,
                                            now);
  recheck_.invalidate();
  report.interrupted_apply_tried = true;
  worker.published_state_changed = true;
  if (!done) {
    report.failure = done.error();
    return;
  }
  worker.settle_held_by_full_disk = done->failure && done->failure->disk_full();
  switch (done->kind) {
    case OpenExecutionReconcileKind::Closed:
      worker.apply_reconciled = done->sentence;
      parts_.pricing_commands.drop_applied_review(worker.pricing_view);
      ++worker.snapshot.applies_reconciled;
      report.status_text = std::move(done->sentence);
      break;
    case OpenExecutionReconcileKind::Failed:
      report.status_text = std::move(done->sentence);
      // The disk is named with the profile's folder and its room.
      if (worker.settle_held_by_full_disk) {
        std::string text(kReconcileFailed);
        text.append(" ").append(settle_disk_full_sentence(worker.profile_folder, worker.snapshot.archive_space));
        report.status_text = std::move(text);
      }
      break;
    case OpenExecutionReconcileKind::NothingOpen:
    case OpenExecutionReconcileKind::Waiting:
      break;
  }
}

}  // namespace bw
