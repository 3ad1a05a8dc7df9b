/*
 * Drives the guided preparation on an open profile by lending PreparationFlow an adapter, Account,
 * for the length of one call. A command, a due tick or an owner's action enters through
 * ProfilePreparation, which builds the adapter from its Inputs and calls the flow; the flow calls
 * back through PreparationSteps to verify rigs, act on controllers, scan or read pending work.
 * Stage and deadline stay in the flow between calls, and sync_deadline then copies the deadline to
 * the account runtime. The free functions at the end turn automatic pricing off and drop a pending
 * Review.
 */
#include "app/account/preparation/profile_preparation.h"

#include <utility>
#include <variant>

#include "app/account/account_tick.h"
#include "app/account/preparation/preparation_flow.h"
#include "app/account/rigs/rig_verification_road.h"
#include "app/pricing/pricing_controller.h"
#include "app/account/session/account_session.h"
#include "app/interfaces/no_profile_views.h"
#include "core/util/random.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/controller/controller_lease_history.h"
#include "profile/operations/controller/controller_operations.h"
#include "profile/operations/older_database_check.h"

namespace bw {
namespace {

// The tick runs outside any command: a control nobody can stop.
const CommandControl& tick_control() {
  static const CommandControl control = new_command_control();
  return control;
}

// Reads the verified context and the names from the account state, not from the outcome, so it
// must run after the verification has stored them there. An outcome marked verified while the
// account holds no context comes back without `verified`, and a shared status that cannot be
// copied leaves the names unset.
PreparationVerification verification_of(const RigVerificationOutcome& outcome, const AccountState& account) {
  PreparationVerification out;
  out.stopped_quietly = outcome.stopped_quietly;
  out.failure_kind = outcome.kind;
  // Wait and expired outcomes carry their delay in `seconds`; the other kinds carry it in
  // `retry_after`.
  out.retry_seconds = outcome.kind == kVerificationWait || outcome.kind == kVerificationExpired ? outcome.seconds
                                                                                                : outcome.retry_after;
  if (outcome.verified && account.verified_context) {
    out.verified = account.verified_context;
    if (auto shared = account.shared_status->copy()) out.names = shared->rig_evidence;
  }
  return out;
}

}  // namespace

ProfilePreparation::ProfilePreparation() : flow_(std::make_unique<PreparationFlow>()) {}
// Defined here because the header only forward-declares PreparationFlow, and unique_ptr needs the
// complete type to delete it.
ProfilePreparation::~ProfilePreparation() = default;

void ProfilePreparation::reset() { flow_->reset(); }
std::uint64_t ProfilePreparation::preparation_sequence() const { return flow_->preparation_sequence(); }
bool ProfilePreparation::renewal_in_progress() const { return flow_->renewal_in_progress(); }
bool ProfilePreparation::preparation_active() const { return flow_->preparation_active(); }

// Keep this list in step with the branches of run(): a command accepted here without a branch
// there would do nothing but sync the deadline.
bool ProfilePreparation::handles(const AccountCommand& command) {
  return std::holds_alternative<account_command::StartPreparation>(command) ||
         std::holds_alternative<account_command::ContinuePreparation>(command) ||
         std::holds_alternative<account_command::ConfirmRigNames>(command);
}

// The flow's steps that go out or read the open profile, for one call; its
// reads of the account state and the account session go straight to them.
class ProfilePreparation::Account final : public PreparationSteps {
 public:
  // Keeps references only, so the Inputs and what they point to must outlive this object. Each
  // caller builds it on the stack for one flow call, and it must not be stored.
  explicit Account(const Inputs& in)
      : in_(in),
        account_(in.account),
        session_(in.runtime.session),
        control_(in.control ? *in.control : tick_control()),
        stop_(in.stop ? *in.stop : never_) {}

  PreparationEnvironment environment() { return {account_, session_, in_.credentials, *this}; }

  PreparationVerification verify(bool renewal, const std::vector<std::string>& rigs) override {
    if (in_.rigs != nullptr) return verification_of(in_.rigs->verify(renewal, rigs, control_, stop_), account_);
    // No rig verification in this run: the service counts as unreachable,
    // so the step waits and nothing is sent.
    PreparationVerification unavailable;
    unavailable.failure_kind = 0;
    unavailable.retry_seconds = kVerificationRecheckSeconds;
    return unavailable;
  }
  void control(ControllerActionKind action, const std::string& rig, std::uint64_t generation) override {
    if (in_.handle == nullptr) return;
    handle_controller_action(account_, *in_.handle, action, rig, generation, ActionStop{control_, stop_},
                             system_random());
  }
  bool check_pending(const SavedControllerOperation& operation) override {
    // True means the operation still counts as open. Without a profile, or when the list cannot be
    // loaded below, nothing proves it closed, so the answer stays true.
    if (in_.handle == nullptr) return true;
    check_pending_controller_operation(account_, *in_.handle, operation.rig_id, operation.first,
                                       ActionStop{control_, stop_}, system_random());
    // Loaded after the check, so that the answer and the published rows reflect what the check
    // left in the profile.
    auto open = load_pending_controller_operations(*in_.handle);
    if (!open) return true;
    std::vector<SavedControllerOperation> rows;
    rows.reserve(open->size());
    bool still_open = false;
    for (const PendingControllerOperation& op : *open) {
      // Both the rig and the request must match: if request A for a rig is settled and request B
      // for the same rig is open, A is reported closed while B still appears in the rows.
      still_open = still_open || (op.rig_id == operation.rig_id && op.request_id == operation.first);
      rows.push_back({op.rig_id, op.request_id, std::to_string(op.generation_prepared), op.mutation.account_id});
    }
    // The next step reads the list at once, before the worker's next summary.
    if (account_.shared_status) {
      account_.shared_status->update([&](SharedStatus& s) { s.saved_controller_operations = std::move(rows); });
    }
    return still_open;
  }
  PreparationScan scan(const std::vector<std::string>& rigs) override { return scan_of(rigs, false); }
  std::optional<bool> pending_read() override {
    // Three answers: false without a profile, none when the snapshot cannot be read, otherwise
    // whether a pending context is recorded. A caller must not take none for false.
    if (in_.handle == nullptr) return false;
    auto state = in_.handle->read_profile_snapshot();
    if (!state) return std::nullopt;
    return state->context_pending.has_value();
  }
  PreparationScan check_pending_read() override { return scan_of({}, true); }
  PriorLeaseRecord prior_lease(const std::string& rig) override {
    PriorLeaseRecord record;
    if (in_.handle == nullptr) return record;
    // A failed or empty read leaves the field none, and the wait text then names no time drawn
    // from it.
    if (auto start = last_applied_lease_request_time(*in_.handle, rig)) record.start = *start;
    // A put-back copy's controller records end where the copy does; the
    // nonce store still dates the sends made under later leases.
    if (auto lacked = newest_send_the_database_lacks(*in_.handle)) record.unrecorded_send = *lacked;
    return record;
  }

 private:
  // Without a road the scan gathers nothing.
  PreparationScan scan_of(const std::vector<std::string>& rigs, bool status_only) {
    if (in_.rigs == nullptr) return PreparationScan{};
    const ScanOutcome scanned = in_.rigs->scan(rigs, status_only, control_, stop_);
    return PreparationScan{static_cast<std::uint8_t>(scanned.result), scanned.seconds};
  }

  // Static, so that `stop_` has a flag that outlives the constructor to refer to when the caller
  // passes none.
  static inline const std::atomic<bool> never_{false};
  const Inputs& in_;
  AccountState& account_;
  AccountSession& session_;
  const CommandControl& control_;
  const std::atomic<bool>& stop_;
};

// Called last by each method here that lets the flow act, since any such call may move the
// deadline or end the stage. Outside an active stage both runtime fields are cleared, so no old
// countdown stays behind.
void ProfilePreparation::sync_deadline(const Inputs& in) const {
  const PreparationState& state = flow_->state();
  if (is_active_stage(state.stage)) {
    in.runtime.preparation_deadline = state.deadline;
  } else {
    in.runtime.preparation_deadline.reset();
    in.runtime.preparation_remaining.reset();
  }
}

// The adapter and its environment live until the deadline is synced, so the flow may use them
// throughout the call but not after it.
void ProfilePreparation::run(const Inputs& in, const AccountCommand& command) {
  Account account(in);
  const PreparationEnvironment env = account.environment();
  if (const auto* start = std::get_if<account_command::StartPreparation>(&command)) {
    flow_->start(env, start->rig_ids);
  } else if (const auto* next = std::get_if<account_command::ContinuePreparation>(&command)) {
    // Stands in for a stop flag the caller did not give; it must live as long as the step that
    // reads it.
    const std::atomic<bool> never{false};
    flow_->step(env, next->preparation_sequence, in.stop ? *in.stop : never);
  } else if (const auto* confirm = std::get_if<account_command::ConfirmRigNames>(&command)) {
    flow_->confirm(env, *confirm);
  }
  sync_deadline(in);
}

void ProfilePreparation::cancel(const Inputs& in, std::uint64_t sequence) {
  Account account(in);
  flow_->cancel(account.environment(), sequence);
  sync_deadline(in);
}

void ProfilePreparation::abandon_for_action(const Inputs& in) {
  Account account(in);
  flow_->abandon_for_action(account.environment());
  sync_deadline(in);
}

void ProfilePreparation::stop_for_fresh_confirmation(const Inputs& in) {
  Account account(in);
  flow_->stop_for_fresh_confirmation(account.environment());
  sync_deadline(in);
}

void ProfilePreparation::close_confirmation(const Inputs& in) {
  Account account(in);
  flow_->close_confirmation(account.environment());
  sync_deadline(in);
}

// Changes nothing in the flow and does not sync the deadline. Without a shared status or a clock
// there is nothing to measure against, so the result is none.
std::optional<PreparationProgress> ProfilePreparation::progress(const Inputs& in) const {
  if (!in.account.shared_status || in.account.clock == nullptr) return std::nullopt;
  const bool ready = read_account_readiness(in.runtime.session, *in.account.shared_status);
  return describe_preparation_progress(flow_->state(), ready, in.account.clock->monotonic());
}

// The deadline itself counts as passed: with a deadline of 100 s the step runs at 100 s, not at 99
// s. The deadline is synced even when no step ran.
bool ProfilePreparation::step_at_deadline(const Inputs& in) {
  Account account(in);
  const PreparationEnvironment env = account.environment();
  const PreparationState& state = flow_->state();
  const std::atomic<bool> never{false};
  bool stepped = false;
  if (is_active_stage(state.stage) && state.deadline <= env.clock->monotonic()) {
    // Passes the flow's own current sequence, whereas ContinuePreparation brings the sequence its
    // sender knew.
    flow_->step(env, flow_->preparation_sequence(), in.stop ? *in.stop : never);
    stepped = true;
  }
  sync_deadline(in);
  return stepped;
}

// False while a stage is active, without asking the flow, so a renewal cannot start over a running
// preparation. Otherwise the flow decides whether the saved scope needed handling.
bool ProfilePreparation::renew_enabled_scope(const Inputs& in, const std::vector<std::string>& saved_scope) {
  bool handled = false;
  if (!is_active_stage(flow_->state().stage)) {
    Account account(in);
    handled = flow_->renew_enabled_rig_scope(account.environment(), saved_scope);
  }
  sync_deadline(in);
  return handled;
}

bool ProfilePreparation::verification_check_due(std::chrono::nanoseconds now) const {
  return flow_->verification_check_due(now);
}

// The flow may change stage during this check, which is why the deadline is synced before the
// result is returned.
bool ProfilePreparation::check_exact_rig_confirmation(const Inputs& in, const std::vector<std::string>& rig_ids,
                                                      bool strict) {
  const std::atomic<bool> never{false};
  Account account(in);
  const bool confirmed =
      flow_->check_exact_rig_confirmation(account.environment(), rig_ids, in.stop ? *in.stop : never, strict);
  sync_deadline(in);
  return confirmed;
}

StorageResult<bool> automatic_pricing_enabled_on(ProfileHandle& handle) {
  BW_TRY(auto head, load_automation_head(handle));
  return head.enabled;
}

// Generation and revision are read right before the stop, because it is made against those exact
// values; a failed read ends the function before pricing is touched.
StorageStatus stop_automatic_pricing_for_preparation(PricingControllerView& view, ProfileHandle& handle) {
  BW_TRY(auto state, handle.read_profile_snapshot());
  BW_TRY(auto head, load_automation_head(handle));
  return stop_automatic_pricing(view, handle, state.snapshot.generation, head.revision);
}

void drop_pending_review_for_preparation(PricingControllerView& view, PricingView& shown) {
  view.current_review.reset();
  // Only a market wait is reset together with its seconds and deadline; another review state is
  // left as it is, although the candidate is gone either way.
  if (view.review_state == ReviewState::MarketWait) {
    view.review_state = ReviewState::None;
    view.review_wait_seconds = 0;
    view.review_wait_deadline.reset();
  }
  // The shown view holds its own review, so it is cleared too; otherwise the owner would still see
  // the dropped candidate.
  shown.review.reset();
}

}  // namespace bw
