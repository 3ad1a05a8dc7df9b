#include "app/account/preparation/profile_preparation.h"

#include <utility>
#include <variant>

#include "app/account/preparation/renewal_confirmation.h"
#include "app/account/session/account_session.h"
#include "app/account/rigs/rig_readiness.h"
#include "app/interfaces/placeholder_views.h"
#include "core/util/random.h"
#include "profile/operations/automation/automation_reads.h"

namespace bw {
namespace {

// The tick runs outside any command: a control nobody can stop.
const CommandControl& tick_control() {
  static const CommandControl control = new_command_control();
  return control;
}

PreparationVerification verification_of(const RigVerificationOutcome& outcome, const AccountState& account) {
  PreparationVerification out;
  out.stopped_quietly = outcome.stopped_quietly;
  out.failure_kind = outcome.kind;
  out.retry_seconds = outcome.kind == kVerificationWait || outcome.kind == kVerificationExpired ? outcome.seconds
                                                                                                : outcome.retry_after;
  if (outcome.verified && account.verified_context) {
    out.verified = account.verified_context;
    if (auto shared = account.shared_status->copy()) out.names = shared->rig_evidence;
  }
  return out;
}

}  // namespace

bool ProfilePreparation::handles(const AccountCommand& command) {
  return std::holds_alternative<account_command::StartPreparation>(command) ||
         std::holds_alternative<account_command::ContinuePreparation>(command) ||
         std::holds_alternative<account_command::ConfirmRigNames>(command);
}

PreparationEnvironment ProfilePreparation::environment(const Inputs& in) const {
  AccountState& account = in.account;
  AccountSession& session = in.runtime.session;
  const CommandControl& control = in.control ? *in.control : tick_control();
  static const std::atomic<bool> never{false};
  const std::atomic<bool>& stop = in.stop ? *in.stop : never;

  PreparationEnvironment env;
  env.shared = account.shared_status.get();
  env.clock = account.clock;
  const PreparationCredentials credentials = in.credentials;
  env.credentials = [credentials] { return credentials; };
  env.account_ready = [&account, &session] { return read_account_readiness(session, *account.shared_status); };
  // The signed client's session once there is one; before it, the account
  // the checked-in session shows and that session's epoch.
  env.identity = [&account, &session]() -> std::optional<AccountIdentity> {
    if (account.client) {
      const SignedServiceSession& signed_session = account.client->session();
      return AccountIdentity{signed_session.account, signed_session.activation_epoch};
    }
    const auto shared = account.shared_status->copy();
    if (!session.client || !session.identity.activation_epoch || !shared || shared->account_label.empty()) {
      return std::nullopt;
    }
    return AccountIdentity{shared->account_label, *session.identity.activation_epoch};
  };
  env.session_id = [&session]() { return session.identity.session_id; };
  env.allows_control = [&account](const VerifiedRigContext& verification, const std::vector<std::string>& rigs) {
    const std::optional<std::uint64_t> now = account.clock->unix_seconds();
    return now && verification_allows_control(verification, account.live_controllers, rigs, *now);
  };
  env.current_verification = [&account]() -> const VerifiedRigContext* {
    return account.verified_context ? &*account.verified_context : nullptr;
  };
  env.drop_verification = [&account] { account.verified_context.reset(); };
  if (verify_) {
    env.verify = [this, &account, &control, &stop](bool renewal, const std::vector<std::string>& rigs) {
      return verification_of(verify_(renewal, rigs, ActionStop{control, stop}), account);
    };
  } else {
    // No rig verification in this build yet: the service counts as
    // unreachable, so the step waits and nothing is sent.
    env.verify = [](bool, const std::vector<std::string>&) {
      PreparationVerification unavailable;
      unavailable.failure_kind = 0;
      unavailable.retry_seconds = kVerificationRecheckSeconds;
      return unavailable;
    };
  }
  env.classify = [&account](const std::vector<std::string>& rigs) { return classify_scope_control(account, rigs); };
  env.leases_current = [&account](const std::vector<std::string>& rigs) {
    return std::holds_alternative<std::monostate>(describe_controller_readiness(account, rigs));
  };
  env.holds_lease = [&account](const std::string& rig) { return account.live_controllers.count(rig) != 0; };
  env.released = [&account](const std::string& rig) { return account.stale_rig_ids.count(rig) != 0; };
  if (in.handle != nullptr) {
    ProfileHandle* handle = in.handle;
    env.control = [&account, handle, &control, &stop](ControllerActionKind action, const std::string& rig,
                                                      std::uint64_t generation) {
      handle_controller_action(account, *handle, action, rig, generation, ActionStop{control, stop},
                               system_random());
    };
    env.check_pending = [&account, handle, &control, &stop](const SavedControllerOperation& operation) {
      check_pending_controller_operation(account, *handle, operation.rig_id, operation.first,
                                         ActionStop{control, stop}, system_random());
    };
  }
  env.session_fresh = [&account, &session](const std::vector<std::string>& rigs, bool) {
    return is_session_valid_for_rigs(session, account_context_of(account), rigs);
  };
  if (scan_) {
    env.scan = [this, &control, &stop](const std::vector<std::string>& rigs) {
      return scan_(rigs, false, ActionStop{control, stop});
    };
    env.check_pending_read = [this, &control, &stop] { return scan_({}, true, ActionStop{control, stop}); };
  }
  if (in.handle != nullptr) {
    ProfileHandle* handle = in.handle;
    env.pending_read = [handle]() -> std::optional<bool> {
      auto state = handle->read_profile_snapshot();
      if (!state) return std::nullopt;
      return state->context_pending.has_value();
    };
  }
  env.rigs_ready = [&account](const std::vector<std::string>& rigs) {
    std::uint64_t ready = 0;
    for (const std::string& rig : rigs) {
      if (collect_exact_rig_scope(account, {rig})) ++ready;
    }
    return ready;
  };
  return env;
}

void ProfilePreparation::sync_deadline(const Inputs& in) const {
  const PreparationState& state = flow_.state();
  if (is_active_stage(state.stage)) {
    in.runtime.preparation_deadline = state.deadline;
  } else {
    in.runtime.preparation_deadline.reset();
    in.runtime.preparation_remaining.reset();
  }
}

void ProfilePreparation::run(const Inputs& in, const AccountCommand& command) {
  const PreparationEnvironment env = environment(in);
  if (const auto* start = std::get_if<account_command::StartPreparation>(&command)) {
    flow_.start(env, start->rig_ids);
  } else if (const auto* next = std::get_if<account_command::ContinuePreparation>(&command)) {
    const std::atomic<bool> never{false};
    flow_.step(env, next->preparation_sequence, in.stop ? *in.stop : never);
  } else if (const auto* confirm = std::get_if<account_command::ConfirmRigNames>(&command)) {
    flow_.confirm(env, *confirm);
  }
  sync_deadline(in);
}

void ProfilePreparation::cancel(const Inputs& in, std::uint64_t sequence) {
  flow_.cancel(environment(in), sequence);
  sync_deadline(in);
}

void ProfilePreparation::abandon_for_action(const Inputs& in) {
  flow_.abandon_for_action(environment(in));
  sync_deadline(in);
}

void ProfilePreparation::stop_for_fresh_confirmation(const Inputs& in) {
  flow_.stop_for_fresh_confirmation(environment(in));
  sync_deadline(in);
}

void ProfilePreparation::close_confirmation(const Inputs& in) {
  flow_.close_confirmation(environment(in));
  sync_deadline(in);
}

std::optional<PreparationProgress> ProfilePreparation::progress(const Inputs& in) const {
  if (!in.account.shared_status || in.account.clock == nullptr) return std::nullopt;
  const bool ready = read_account_readiness(in.runtime.session, *in.account.shared_status);
  return describe_preparation_progress(flow_.state(), ready, in.account.clock->monotonic());
}

void ProfilePreparation::tick(const Inputs& in, bool automation_enabled,
                              const std::optional<std::vector<std::string>>& saved_scope) {
  if (is_active_stage(flow_.state().stage)) {
    (void)step_at_deadline(in);
  } else if (automation_enabled && saved_scope) {
    (void)renew_enabled_scope(in, *saved_scope);
  } else {
    sync_deadline(in);
  }
}

bool ProfilePreparation::step_at_deadline(const Inputs& in) {
  const PreparationEnvironment env = environment(in);
  const PreparationState& state = flow_.state();
  const std::atomic<bool> never{false};
  bool stepped = false;
  if (is_active_stage(state.stage) && state.deadline <= env.clock->monotonic()) {
    flow_.step(env, flow_.preparation_sequence(), in.stop ? *in.stop : never);
    stepped = true;
  }
  sync_deadline(in);
  return stepped;
}

bool ProfilePreparation::renew_enabled_scope(const Inputs& in, const std::vector<std::string>& saved_scope) {
  bool handled = false;
  if (!is_active_stage(flow_.state().stage)) handled = flow_.renew_enabled_rig_scope(environment(in), saved_scope);
  sync_deadline(in);
  return handled;
}

bool ProfilePreparation::verification_check_due(std::chrono::nanoseconds now) const {
  return flow_.verification_check_due(now);
}

bool ProfilePreparation::check_exact_rig_confirmation(const Inputs& in, const std::vector<std::string>& rig_ids,
                                                      bool strict) {
  const std::atomic<bool> never{false};
  const bool confirmed =
      flow_.check_exact_rig_confirmation(environment(in), rig_ids, in.stop ? *in.stop : never, strict);
  sync_deadline(in);
  return confirmed;
}

StorageResult<bool> automatic_pricing_enabled_on(ProfileHandle& handle) {
  auto head = load_automation_head(handle);
  if (!head) return Err{head.error()};
  return head->enabled;
}

StorageStatus stop_automatic_pricing_for_preparation(PricingControllerView& view, ProfileHandle& handle) {
  auto state = handle.read_profile_snapshot();
  if (!state) return Err{state.error()};
  auto head = load_automation_head(handle);
  if (!head) return Err{head.error()};
  return stop_automatic_pricing(view, handle, state->snapshot.generation, head->revision);
}

void drop_pending_review_for_preparation(PricingControllerView& view, ProfileWorker& worker) {
  view.current_review.reset();
  if (view.review_state == ReviewState::MarketWait) {
    view.review_state = ReviewState::None;
    view.review_wait_seconds = 0;
    view.review_wait_deadline.reset();
  }
  worker.pricing_view.review.reset();
}

std::vector<std::string> turn_on_rig_ids(const ProfileWorker& worker) {
  const auto& policy = worker.snapshot.pricing_controls.policy;
  return policy ? policy->scope_rig_ids : std::vector<std::string>{};
}

}  // namespace bw
