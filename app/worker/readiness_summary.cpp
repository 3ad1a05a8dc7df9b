#include "app/worker/readiness_summary.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/presentation/placeholder_views.h"
#include "app/worker/snapshot_pricing_controls.h"
#include "profile/operations/automation/automation_reads.h"
#include "profile/operations/controller/controller_operations.h"
#include "profile/operations/economics/economics_operations.h"

namespace bw {
namespace {

constexpr std::uint8_t kStatusOpen = 2;
constexpr std::uint8_t kDefaultPublicConnections = 4;
constexpr std::uint16_t kUnresolvedPageSize = 50;

void store_profile_record(ProfileWorker& worker, const ProfileState& state, const SessionReadiness& session) {
  WorkerSnapshot& shown = worker.snapshot;
  const ProfileDocument& document = state.snapshot.document;
  shown.profile_status = kStatusOpen;
  shown.profile_generation = state.snapshot.generation;
  shown.credentials_configured = session.credentials_present;
  shown.automatic_updates = document.automatic_updates;
  shown.display_currency = static_cast<std::uint8_t>(document.presentation.display_currency);
  if (!session.public_feed_running) {
    shown.market.public_connections = document.presentation.public_connections.value_or(kDefaultPublicConnections);
  }
}

StorageStatus store_pending_controller_operations(ProfileWorker& worker, ProfileHandle& handle) {
  auto pending = load_pending_controller_operations(handle);
  if (!pending) return Err{pending.error()};
  std::vector<SavedControllerOperation> rows;
  rows.reserve(pending->size());
  for (const PendingControllerOperation& op : *pending) {
    rows.push_back({op.rig_id, op.request_id, std::to_string(op.generation_prepared)});
  }
  // A poisoned lock keeps the old list.
  worker.shared_status->update([&](SharedStatus& status) { status.saved_controller_operations = std::move(rows); });
  return Ok<StorageError>();
}

// The economics of the first policy rig with a complete bound: present
// with the owner's record, synchronized when the service holds it and no
// local change waits.
struct EconomicsFlags {
  bool present = false;
  bool synchronized = false;
  std::optional<OwnerEconomicsWire> wire;
};
EconomicsFlags economics_of(ProfileHandle& handle, const AutomationPolicy* policy) {
  if (!policy) return {};
  auto bound = std::find_if(policy->bounds.begin(), policy->bounds.end(),
                            [](const RigBounds& b) { return b.minimum && b.maximum; });
  if (bound == policy->bounds.end()) return {};
  auto view = load_owner_economics(handle, bound->rig_id);
  // A failed economics read leaves the view absent; it fails nothing.
  if (!view || !*view || !(*view)->owner_economics) return {};
  return {true, (*view)->server.has_value() && !(*view)->pending_put.has_value(), (*view)->owner_economics};
}

std::optional<std::uint64_t> next_evaluation_of(const AutomationHead& head) {
  if (!head.due_at && !head.backoff_until) return std::nullopt;
  return std::max(head.due_at.value_or(0), head.backoff_until.value_or(0));
}

}  // namespace

void build_no_profile_summary(ProfileWorker& worker) {
  worker.pricing_view = build_no_profile_pricing_view();
  worker.pricing_readiness = {};
  worker.pricing_loaded = false;
  worker.history_view = build_no_profile_history_view();
  worker.snapshot.pricing = worker.pricing_view;
  worker.snapshot.history = worker.history_view.published;
  worker.snapshot.pricing_controls = {};
}

StorageStatus build_profile_readiness_summary(ProfileWorker& worker, ProfileHandle& handle,
                                              const SessionReadiness& session) {
  // One verified read gives both the record and the executions; the
  // summary writes nothing, so the executions read later would be these.
  auto state = handle.read_profile_state();
  if (!state) return Err{state.error()};
  store_profile_record(worker, *state, session);
  if (auto s = store_pending_controller_operations(worker, handle); !s) return s;

  auto current = load_current_automation_policy(handle);
  if (!current) return Err{current.error()};
  auto head = load_automation_head(handle);
  if (!head) return Err{head.error()};
  std::optional<AutomationPolicy> head_policy;
  if (head->policy_digest) {
    auto loaded = load_automation_policy(handle, *head->policy_digest);
    if (!loaded) return Err{loaded.error()};
    head_policy = std::move(*loaded);
  }
  auto unresolved = fetch_unresolved_results_page(handle, std::nullopt, kUnresolvedPageSize);
  if (!unresolved) return Err{unresolved.error()};
  // The state holds every execution; only one not yet terminal is work.
  const std::vector<OpenPriceExecution>& executions = state->executions;
  const bool open_execution = std::any_of(executions.begin(), executions.end(),
                                          [](const OpenPriceExecution& e) { return !e.is_terminal(); });
  const bool pending_work = open_execution || !unresolved->results.empty() || unresolved->next_after;
  const EconomicsFlags economics = economics_of(handle, current->has_value() ? &**current : nullptr);

  PricingView& view = worker.pricing_view;
  view.active_cycle_id = head->active_cycle_id;
  view.unresolved_executions.clear();
  for (const AutomationResultBinding& r : unresolved->results) {
    view.unresolved_executions.push_back(
        {r.provider_execution_id, r.rig_id, static_cast<std::uint8_t>(r.currency)});
  }
  const bool review_current = view.review && session.now && view.review->expires_at > *session.now;

  ReadinessInputs in;
  in.current_policy = current->has_value() ? &**current : nullptr;
  in.head_policy = head_policy ? &*head_policy : nullptr;
  in.automatic_enabled = head->enabled;
  in.active_cycle = head->active_cycle_id.has_value();
  in.pending_work = pending_work;
  // Open executions and unresolved results are the unresolved work that
  // holds pricing.
  in.pricing_held = pending_work;
  in.scope_authority_current = session.scope_authority_current && in.current_policy;
  in.economics_present = economics.present;
  in.economics_synchronized = economics.synchronized;
  in.review_current = review_current;
  if (head->enabled) {
    in.preparation_progress = session.preparation_progress;
    in.preparation_due = session.preparation_due;
  }
  in.next_evaluation = next_evaluation_of(*head);
  in.find_grant = session.find_grant;
  worker.pricing_readiness = summarise_pricing_readiness(in);
  view.readiness_text = worker.pricing_readiness.sentence;
  if (!worker.pricing_loaded) view.saved_controls_text = saved_policy_notice(in.current_policy != nullptr);
  worker.pricing_loaded = true;
  worker.snapshot.pricing_controls = build_pricing_controls_state(
      {in, worker.pricing_readiness, *head, view, state->snapshot.generation, economics.wire ? &*economics.wire : nullptr});

  worker.snapshot.pricing = view;
  auto after = handle.read_profile_snapshot();
  if (!after) return Err{after.error()};
  worker.snapshot.profile_generation = after->snapshot.generation;
  return Ok<StorageError>();
}

}  // namespace bw
