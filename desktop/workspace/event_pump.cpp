#include "desktop/workspace/event_pump.h"

#include <QString>

#include <cmath>
#include <optional>
#include <string_view>

#include "app/interfaces/display_currency_choice.h"
#include "app/interfaces/profile_status.h"
#include "app/interfaces/window_texts.h"
#include "desktop/texts/qt_text.h"
#include "desktop/view_models/account_session_fields.h"
#include "desktop/view_models/archive_space_text.h"
#include "desktop/view_models/advanced_rig_rows.h"
#include "desktop/view_models/controller_rows.h"
#include "desktop/view_models/extension_review_fields.h"
#include "desktop/view_models/history_rows.h"
#include "desktop/view_models/observation_fields.h"
#include "desktop/view_models/live_rig_fields.h"
#include "desktop/view_models/market_rows.h"
#include "desktop/view_models/pricing_target_rows.h"
#include "desktop/view_models/rig_price_text.h"
#include "desktop/view_models/rig_rows.h"
#include "desktop/workspace/guided_flow.h"
#include "desktop/workspace/market_currency.h"
#include "desktop/workspace/status_hold.h"
#include "desktop/workspace/status_wait_count.h"
#include "desktop/workspace/wait_countdown.h"

namespace bw {
namespace {

// A value outside the choices shows as USD.
QString display_currency_text(DisplayCurrencyChoice choice) {
  const std::string_view code = display_currency_choice_code(choice);
  return text_of(code.empty() ? display_currency_choice_code(DisplayCurrencyChoice::USD) : code);
}

QString shown_status(const WorkerSnapshot& snapshot) { return text_of(snapshot.status_text); }

// The price line under a settled Apply's sentence, while the status line
// shows that sentence: the rates live here, so the rig's fiat value is
// written here.
void show_settled_price_line(WindowModel& window, const WorkerSnapshot& snapshot, const RatesReading& rates) {
  const std::optional<SettledApply>& applied = snapshot.pricing.last_applied;
  QString line;
  if (applied && window.shell().status_text() == text_of(applied->sentence)) {
    line = text_of(settled_price_line(*applied, rates, snapshot.known_rigs,
                                      window.shell().display_currency().toStdString()));
  }
  window.shell().set_status_price_text(line);
}

}  // namespace

std::optional<bool> compact_layout_for(double physical_width, double scale_factor) {
  if (physical_width == 0 || !std::isfinite(scale_factor) || scale_factor <= 0) return std::nullopt;
  return physical_width / scale_factor < 900;
}

void show_worker_state(WindowModel& window, const WorkerSnapshot& snapshot) {
  window.shell().set_display_currency(display_currency_text(snapshot.display_currency));
  // The worker's own status byte: 1 asks the owner to create or choose a
  // profile, 2 is open.
  const auto status = snapshot.profile_status;
  window.settings().set_profile_needs_input(status == status_byte(WorkerProfileStatus::CreateOrChoose));
  window.shell().set_profile_open(status == status_byte(WorkerProfileStatus::Open));
  window.settings().set_profile_needs_attention(status == status_byte(WorkerProfileStatus::NeedsAttention));
  window.settings().set_migration_needed(status == status_byte(WorkerProfileStatus::TransferNeeded));
  window.shell().set_credentials_saved(snapshot.credentials_configured);
  window.settings().set_installation_id(text_of(snapshot.installation_id));
  window.shell().set_profile_revision_text(snapshot.profile_generation ? QString::number(*snapshot.profile_generation)
                                                                       : QStringLiteral("\u2014"));
  window.settings().set_archive_space_text(archive_space_text(snapshot.archive_space));
  window.settings().set_price_history_removal_text(price_history_removal_text(snapshot.archive_space));
  window.settings().set_sealed_history_fault_text(sealed_history_fault_text(snapshot.archive_space));
  const std::optional<OlderDatabaseOffer>& older = snapshot.older_database;
  window.settings().set_older_database_text(older ? text_of(older->sentence) : QString());
  window.settings().set_older_database_accept_text(older ? text_of(older->accept_text) : QString());
  window.settings().set_setup_interrupted(snapshot.setup_interrupted);
  window.settings().set_key_save_interrupted(snapshot.key_save_interrupted);
  if (snapshot.interrupted_migration_folder)
    window.settings().set_recovery_folder(text_of(*snapshot.interrupted_migration_folder));
}

void show_command_in_flight(WindowModel& window, bool in_flight) {
  if (in_flight) {
    window.shell().set_worker_busy(true);
    return;
  }
  window.shell().set_worker_busy(false);
  window.shell().set_running_command(QString());
  window.shell().set_busy_refusal_text(QString());
}

void show_command_progress(WindowModel& window, const ProfileWorkerFacade& handle, WaitCountdown& wait,
                           std::optional<std::chrono::milliseconds> now) {
  window.settings().set_stop_available(handle.can_request_stop());
  const CommandProgress progress = handle.progress();
  QString line = progress.text.empty() ? QStringLiteral("Working on your local profile\u2026") : text_of(progress.text);
  // A pacing wait counts down on the window's clock.
  if (const std::uint64_t left = seconds_left(wait, progress.wait_seconds, now); left != 0) {
    line += QStringLiteral(" \u00b7 ") + text_of(shown_duration(left)) + QStringLiteral(" left");
  }
  window.shell().set_progress_text(line);
  if (!progress.detail.empty()) window.settings().set_recovery_folder(text_of(progress.detail));
}

void pump_worker_events(const QPointer<WindowModel>& window, const PumpInputs& inputs, Workspace& workspace) {
  if (window.isNull()) return;
  WindowModel& model = *window;
  if (const auto compact = compact_layout_for(inputs.geometry.physical_width, inputs.geometry.scale_factor)) {
    model.shell().set_compact_layout(*compact);
  }
  WorkerCell::Borrow borrow = workspace.worker.borrow();
  ProfileWorkerFacade* handle = borrow.worker();
  if (handle == nullptr) return;
  MarketCurrencyRequest& market = workspace.market_currency_request;
  const std::optional<std::uint64_t> in_flight = handle->command_in_flight();
  const bool command_was_in_flight = in_flight.has_value();
  if (handle->poll()) {
    show_worker_state(model, handle->snapshot());
    if (handle->command_in_flight()) show_command_in_flight(model, true);
    // A snapshot that ends the command in flight carries that command's
    // outcome; any other is the worker's own publication.
    const StatusSource source = command_was_in_flight && !handle->command_in_flight() ? StatusSource::CommandOutcome
                                                                            : StatusSource::Background;
    show_snapshot_status(model.shell(), workspace.status_hold, handle->snapshot(),
                         shown_status(handle->snapshot()), source, inputs.steady_now, in_flight);
    show_command_progress(model, *handle, workspace.command_wait, inputs.steady_now);
    apply_history_view(model, handle->snapshot().history, inputs.rates, handle->snapshot().known_rigs);
    if (!handle->command_in_flight()) {
      // The guided flow moves on once its command has finished.
      const SharedStatus shared =
          handle->shared_status().value_or(SharedStatus{});
      advance_guided_flow(model, *handle, shared, workspace.pending_turn_on);
    }
  } else if (handle->command_in_flight()) {
    show_command_progress(model, *handle, workspace.command_wait, inputs.steady_now);
  }
  note_worker_status(workspace.status_wait, shown_status(handle->snapshot()), inputs.steady_now);
  if (!handle->command_in_flight()) send_pending_market_currency(model, *handle, market);
  // The estimates follow the rates: a new rates line rebuilds the lists that
  // carry them.
  const QString rates_line = text_of(describe_display_rates(inputs.rates, inputs.local_datetime));
  if (rates_line != model.settings().exchange_rate_status()) {
    model.settings().set_exchange_rate_status(rates_line);
    apply_history_view(model, handle->snapshot().history, inputs.rates, handle->snapshot().known_rigs);
  }
  // The Market lists show the currency on its way to the worker already;
  // the switch below may then name that switch in the feed line.
  PublicFeedStatus feed = handle->snapshot().public_feed;
  feed.selected_currency =
      static_cast<std::uint8_t>(market.pending_code.value_or(snapshot_market_currency(handle->snapshot())));
  feed.page_wait_seconds = seconds_left(workspace.market_page_wait, feed.page_wait_seconds, inputs.steady_now);
  build_market_listing_rows(model, feed, handle->snapshot().public_listings, inputs.rates, inputs.local_datetime,
                            handle->snapshot().known_rigs);
  switch_market_currency(model, handle->snapshot(), market);
  // Due texts age with the clock, so the target rows follow every tick; the
  // evidence wait counts down even while the worker is busy elsewhere.
  const PricingControlsState& controls = handle->snapshot().pricing_controls;
  const std::uint64_t evidence_left = seconds_left(workspace.evidence_retry, controls.retry_seconds, inputs.steady_now);
  // The controls are copied only while the wait shown differs from the one published.
  std::optional<PricingControlsState> counted;
  if (evidence_left != controls.retry_seconds) {
    counted = controls;
    counted->retry_seconds = evidence_left;
  }
  build_pricing_target_rows(model, counted ? *counted : controls, handle->snapshot().known_rigs, inputs.rates);
  // The owner refresh's paced retry counts down where its label is shown.
  const KnownRigList& known = handle->snapshot().known_rigs;
  const QString owner_label =
      count_text_wait(text_of(known.label), workspace.owner_refresh_wait, inputs.steady_now);
  if (owner_label != text_of(known.label)) {
    KnownRigList counted_known = known;
    counted_known.label = owner_label.toStdString();
    build_live_rig_fields(model, counted_known, inputs.rates);
  } else {
    build_live_rig_fields(model, known, inputs.rates);
  }
  // The shared status changes without a snapshot (the account tick writes
  // it), so its lists are compared on every tick.
  std::optional<SharedStatus> held = handle->shared_status();
  if (held) {
    SharedStatus& shared = *held;
    // A new wait of the preparation counts from its own start, also when it
    // is as long as the last and its sentence the same. The sentence's own
    // count starts again only for a wait the sentence names: a step that
    // only moved the deadline leaves it to run out.
    if (shared.preparation.wait_number != workspace.preparation_wait_number) {
      workspace.preparation_wait_number = shared.preparation.wait_number;
      workspace.preparation_retry = {};
    }
    if (shared.preparation.said_wait_number != workspace.preparation_said_wait_number) {
      workspace.preparation_said_wait_number = shared.preparation.said_wait_number;
      workspace.account_status_wait = {};
      if (workspace.status_wait.published == text_of(shared.status_text)) workspace.status_wait.wait = {};
    }
    shared.preparation.retry_seconds =
        seconds_left(workspace.preparation_retry, shared.preparation.retry_seconds, inputs.steady_now);
    shared.status_text =
        count_text_wait(text_of(shared.status_text), workspace.account_status_wait, inputs.steady_now).toStdString();
    apply_controller_rows(model, shared);
    apply_extension_review(model.rigs(), shared);
    apply_observation_fields(model.rigs(), shared, inputs.rates.now);
    build_rig_rows(model, handle->snapshot(), shared, workspace.rig_selection, inputs.rates.now);
    build_advanced_rig_rows(model, shared.observation_rows, inputs.rates,
                            LaterPriceReads{&handle->snapshot().known_rigs, shared.observed_from});
    apply_account_session_fields(model.settings(), shared);
    show_sign_in_needed(model.shell(), shared);
  }
  follow_status_hold(model.shell(), workspace.status_hold, shown_status(handle->snapshot()), inputs.steady_now);
  if (held) agree_sign_in_status(model.shell(), *held);
  count_status_wait(model.shell(), workspace.status_hold, workspace.status_wait, inputs.steady_now);
  show_settled_price_line(model, handle->snapshot(), inputs.rates);
  // Last: a command's end is shown with everything its outcome changed, so
  // a control the outcome leaves greyed never reads as enabled in between.
  show_command_in_flight(model, handle->command_in_flight().has_value());
}

}  // namespace bw
