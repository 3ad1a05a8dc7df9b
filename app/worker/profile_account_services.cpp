#include "app/worker/profile_account_services.h"

#include <utility>

#include "app/presentation/history_view.h"
#include "app/presentation/placeholder_views.h"
#include "app/presentation/profile_history_source.h"
#include "app/worker/controller_actions.h"
#include "app/worker/handle_profile.h"
#include "app/worker/profile_status.h"

namespace bw {

ProfileAccountServices::ProfileAccountServices(ProfileAccountParts parts) : parts_(std::move(parts)) {
  account_state_.clock = parts_.clock;
  set_account_runtime(nullptr);
  set_pricing_environment({});
}

void ProfileAccountServices::set_pricing_environment(PricingControlEnvironment environment) {
  pricing_ = std::move(environment);
  if (!pricing_.prepare_context) {
    pricing_.prepare_context = [](const std::string&, const std::string&,
                                  std::uint64_t) -> std::optional<PreparedPricingContext> { return std::nullopt; };
  }
  if (!pricing_.session_client) pricing_.session_client = []() -> SignedServiceClient* { return nullptr; };
  if (pricing_.clock == nullptr) pricing_.clock = parts_.clock;
  if (pricing_.random == nullptr) pricing_.random = &system_random();
}

StorageStatus ProfileAccountServices::handle_pricing_control(ProfileWorker& worker, OpenedProfile& profile,
                                                             const PricingControlCommand& command,
                                                             const std::vector<std::string>& rig_ids,
                                                             const std::atomic<bool>& shutdown) {
  auto* held = dynamic_cast<HandleProfile*>(&profile);
  if (held == nullptr || !runs_on_profile_controller(command)) {
    return parts_.session->handle_pricing_control(worker, profile, command, rig_ids, shutdown);
  }
  return run_profile_pricing_control(controller_view_, worker, held->handle(), pricing_, command);
}

void ProfileAccountServices::set_account_runtime(std::unique_ptr<AccountRuntime> runtime) {
  account_ = runtime ? std::move(runtime) : std::make_unique<AccountRuntime>();
  if (account_->clock == nullptr) account_->clock = parts_.clock;
}

StorageStatus ProfileAccountServices::advance_preparation_confirmation(ProfileWorker& worker, OpenedProfile& profile,
                                                                       const AccountCommand& command,
                                                                       const CommandControl& control,
                                                                       const std::atomic<bool>& shutdown) {
  const auto* action = std::get_if<account_command::ControllerAction>(&command);
  const auto* pending = std::get_if<account_command::PendingControllerOperation>(&command);
  auto* held = dynamic_cast<HandleProfile*>(&profile);
  if ((action == nullptr && pending == nullptr) || held == nullptr) {
    return parts_.session->advance_preparation_confirmation(worker, profile, command, control, shutdown);
  }
  account_state_.shared_status = worker.shared_status;
  const ActionStop stop{control, shutdown};
  if (action != nullptr) {
    if (action->action > static_cast<std::uint8_t>(ControllerActionKind::Stop)) {
      return storage_error(StorageErrorKind::InvalidRequest);
    }
    handle_controller_action(account_state_, held->handle(), static_cast<ControllerActionKind>(action->action),
                             action->rig_id, action->controller_generation, stop, system_random());
  } else {
    check_pending_controller_operation(account_state_, held->handle(), pending->rig_id, pending->request_id, stop,
                                       system_random());
  }
  return Ok<StorageError>();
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
  auto report = run_profile_account_tick(*account_, recheck_, worker,
                                         AccountTickProfile{held ? &held->handle() : nullptr,
                                                            worker.snapshot.profile_generation, storage_binding_holds},
                                         shutdown, now);
  if (report.gate_passed && !report.close_profile && !report.failure) {
    parts_.session->run_account_tick(worker, profile, shutdown, now);
  }
  return report;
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

StorageResult<AccountSessionServices::CredentialOutcome> ProfileAccountServices::validate_and_save_credentials(
    ProfileWorker& worker, OpenedProfile& profile, CredentialSource source, std::uint64_t generation,
    const std::atomic<bool>& shutdown) {
  auto outcome = parts_.session->validate_and_save_credentials(worker, profile, source, generation, shutdown);
  if (outcome && *outcome == CredentialOutcome::Saved) {
    credentials_present_ = true;
    schedule_ = {};  // saved credentials end a pacing wait
  }
  return outcome;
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
  SessionReadiness session;
  session.credentials_present = credentials_present_;
  session.public_feed_running = parts_.session->public_feed_running();
  session.now = parts_.clock->unix_seconds();
  auto built = build_profile_readiness_summary(worker, held->handle(), session);
  if (!built || !refresh_history) return built;
  refresh_open_history(worker, held->handle());
  return Ok<StorageError>();
}

std::unique_ptr<ProfileAccountServices> make_profile_account_services(ProfileAccountSetup setup) {
  ProfileAccountParts parts;
  parts.session = std::move(setup.session);
  parts.owner_api = std::make_unique<HttpsMrrOwnerApi>(std::move(setup.mrr));
  parts.owner_access = std::make_unique<HandleOwnerReadAccess>(HandleOwnerReadParts{
      std::move(setup.nonce_store_path), {}, std::move(setup.nonce_services), setup.protection});
  parts.clock = setup.clock;
  auto services = std::make_unique<ProfileAccountServices>(std::move(parts));
  services->set_account_runtime(std::move(setup.account));
  return services;
}

}  // namespace bw
