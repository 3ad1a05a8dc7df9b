// The preparation flow's own state: its stage and deadline, what it publishes
// to the window, starting over and the step that runs the timed stages.

#include "app/account/preparation/preparation_flow.h"

#include <limits>
#include <utility>

#include "app/account/preparation/preparation_flow_support.h"
#include "app/account/preparation/preparation_scope.h"
#include "app/worker_state/shared_preparation.h"

namespace bw {

using preparation_steps::nanoseconds;
using preparation_steps::notice;
using preparation_steps::S;
using preparation_steps::set_text;
using preparation_steps::Tag;

bool PreparationFlow::preparation_active() const {
  const auto value = static_cast<std::uint8_t>(state_.stage);
  return value >= 1 && value <= 10;
}

void PreparationFlow::publish(const PreparationEnvironment& env) const {
  const std::uint64_t ready = env.account.rigs_ready(state_.scope_rig_ids);
  const PreparationView view = build_preparation_view(state_, ready, env.clock->monotonic());
  // The digest the window sends back with the owner's confirmation.
  std::optional<std::string> confirmation;
  if (state_.stage == S::ConfirmNames && receipt_) confirmation = receipt_->scope_digest;
  PreparationStatus status = preparation_status_of(view, confirmation);
  // While the names wait for the owner, the deadline is when they expire
  // (the consent panel says so), not a retry.
  if (confirmation) status.retry_seconds = 0;
  if (is_active_stage(state_.stage) && published_deadline_ != state_.deadline) {
    published_deadline_ = state_.deadline;
    ++wait_number_;
    if (wait_said_) said_wait_number_ = wait_number_;
  }
  wait_said_ = false;
  status.wait_number = wait_number_;
  status.said_wait_number = said_wait_number_;
  env.shared->update([&](SharedStatus& s) { s.preparation = std::move(status); });
}

void PreparationFlow::stage(const PreparationEnvironment& env, PreparationStage next, std::optional<std::string> text,
                            std::optional<PreparationNotice> shown) {
  if (set_preparation_stage(state_, next, std::move(text), std::move(shown))) publish(env);
}

void PreparationFlow::deadline_after(const PreparationEnvironment& env, std::uint64_t seconds) {
  const nanoseconds now = env.clock->monotonic();
  constexpr auto kMaxSeconds = static_cast<std::uint64_t>(std::numeric_limits<nanoseconds::rep>::max() / 1'000'000'000);
  if (seconds > kMaxSeconds || now > nanoseconds::max() - std::chrono::seconds(static_cast<std::int64_t>(seconds))) {
    state_.retry_blocked = true;  // the deadline stays as it was
    return;
  }
  state_.deadline = now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

void clear_confirmation_evidence(SharedStatus& s) {
  s.awaiting_confirmation = false;
  s.rig_evidence.clear();
  s.rig_evidence_text.clear();
  s.verification_first.reset();
  s.verification_second.reset();
  s.verification_third.reset();
}

void PreparationFlow::clear_preparation_state(const PreparationEnvironment& env) {
  receipt_.reset();
  env.shared->update([](SharedStatus& s) { clear_confirmation_evidence(s); });
}

void PreparationFlow::forget_verification(const PreparationEnvironment& env, bool retry_blocked,
                                          std::vector<std::string> rig_ids) {
  clear_preparation_state(env);
  env.account.drop_verification();
  verified_rigs_.reset();
  state_.verified_rigs = false;
  state_.renewal_in_progress = false;
  state_.confirmation_outstanding = false;
  state_.accepted_receipt_id.reset();
  state_.confirmation_request_text.reset();
  state_.retry_blocked = retry_blocked;
  state_.confirmed_rig_ids = std::move(rig_ids);
}

void PreparationFlow::require_fresh_confirmation(const PreparationEnvironment& env, std::vector<std::string> rig_ids,
                                                 std::string_view message) {
  forget_verification(env, false, rig_ids);
  state_.deadline = env.clock->monotonic();
  stage(env, S::ConfirmNames, std::nullopt, notice(Tag::NeedsConfirmation, std::move(rig_ids)));
  set_text(env, std::string(message));
}

void PreparationFlow::require_fresh_confirmation_or_block(const PreparationEnvironment& env,
                                                          std::vector<std::string> rig_ids,
                                                          std::string_view message) {
  if (!state_.renewal_in_progress) return require_fresh_confirmation(env, std::move(rig_ids), message);
  // The automatic renewal never asks the owner; it stops until the account
  // is recovered explicitly.
  forget_verification(env, true, std::move(rig_ids));
  stage(env, S::Blocked, std::nullopt, notice(Tag::NeedsAttention));
  set_text(env, std::string(kRenewalBlockedText));
}

void PreparationFlow::begin(const PreparationEnvironment& env, std::vector<std::string> scope, PreparationStage first) {
  const std::uint64_t sequence = state_.sequence.value_or(0) + 1;
  clear_preparation_state(env);
  verified_rigs_.reset();
  state_ = PreparationState{};
  state_.sequence = sequence;
  state_.scope_digest = scope.empty() ? std::string() : digest_preparation_scope(scope);
  state_.confirmed_rig_ids = scope;
  state_.scope_rig_ids = std::move(scope);
  state_.rigs_total = state_.scope_rig_ids.size();
  state_.stage = first;
  state_.deadline = env.clock->monotonic();
}

void PreparationFlow::step(const PreparationEnvironment& env, std::uint64_t sequence, const std::atomic<bool>& stop,
                           bool strict) {
  if (state_.sequence != sequence || !is_active_stage(state_.stage)) return;
  if (state_.deadline > env.clock->monotonic()) return publish(env);
  if (state_.stage == S::ConfirmNames) return names_step(env);
  if (advance(env, state_.scope_rig_ids, stop, strict)) {
    state_.confirmed_rig_ids.clear();
    state_.renewal_in_progress = false;
    stage(env, S::Ready);
    set_text(env, std::string(kPreparationReadyText));
  } else {
    publish(env);
  }
}

void PreparationFlow::reset() {
  // The number only grows, so a confirmation of an earlier preparation is
  // refused even after the session ended.
  const std::optional<std::uint64_t> sequence = state_.sequence;
  state_ = PreparationState{};
  state_.sequence = sequence;
  receipt_.reset();
  verified_rigs_.reset();
  confirmed_scope_.reset();
  confirmed_names_.clear();
}

}  // namespace bw
