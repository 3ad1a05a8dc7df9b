#include "app/account/preparation/preparation_flow.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "app/account/preparation/preparation_scope.h"
#include "app/account/preparation/renewal_confirmation.h"
#include "app/worker/rig_readiness.h"
#include "app/worker/shared_preparation.h"

namespace bw {
namespace {

using std::chrono::nanoseconds;
using S = PreparationStage;
using Tag = PreparationNotice::Tag;

constexpr std::uint64_t kStepSeconds = 30;
constexpr std::uint64_t kReadyRecheckSeconds = 10;
// The shortest wait between two re-checks of a scope outside the timed stages.
constexpr std::uint64_t kRecheckSeconds = 30;
constexpr std::uint64_t kStrictIssueAgeSeconds = 60;
constexpr std::uint64_t kIssueAgeSeconds = 110;

PreparationNotice notice(Tag tag, std::vector<std::string> rig_ids = {}) { return {tag, std::move(rig_ids)}; }

void set_text(const PreparationEnvironment& env, std::string text) {
  env.shared->update([&](SharedStatus& s) { s.status_text = std::move(text); });
}

std::string join_ids(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) {
    if (!out.empty()) out += ", ";
    out += id;
  }
  return out;
}

std::vector<std::string> rig_ids_of(const VerifiedRigContext& context) {
  std::vector<std::string> ids;
  ids.reserve(context.rigs.size());
  for (const VerifiedRigEntry& rig : context.rigs) ids.push_back(rig.rig_id);
  return ids;
}

AccountIdentity identity_of(const VerifiedRigContext& context) {
  return {context.account_id, context.activation_epoch};
}

bool lists_rig(const VerifiedRigContext& context, const std::string& rig_id) {
  return std::any_of(context.rigs.begin(), context.rigs.end(),
                     [&](const VerifiedRigEntry& rig) { return rig.rig_id == rig_id; });
}

// A renewed verification still names the same account and exactly the
// same rigs under the same names as the one the owner confirmed.
bool renewal_matches(const VerifiedRigContext& confirmed, const std::vector<RigEvidenceEntry>& confirmed_names,
                     const PreparationVerification& renewed, const std::vector<std::string>& rig_ids) {
  if (!renewed.verified) return false;
  const VerifiedRigContext& fresh = *renewed.verified;
  if (identity_of(fresh) != identity_of(confirmed) || fresh.provider_userid != confirmed.provider_userid) return false;
  if (rig_ids_of(fresh) != rig_ids) return false;
  for (const RigEvidenceEntry& name : renewed.names) {
    const auto known = std::find_if(confirmed_names.begin(), confirmed_names.end(),
                                    [&](const RigEvidenceEntry& c) { return c.rig_id == name.rig_id; });
    if (known == confirmed_names.end() || known->name != name.name) return false;
  }
  return true;
}

template <class F, class... A>
auto call_or(const F& f, decltype(f(std::declval<A>()...)) fallback, A&&... args) {
  return f ? f(std::forward<A>(args)...) : fallback;
}

}  // namespace

std::string renewal_control_mismatch_text(std::string_view account_id) {
  return "The renewed rig verification for account " + std::string(account_id) +
         " no longer allows control of the exact rigs. Verify and confirm the current exact rigs before preparation "
         "continues.";
}

bool PreparationFlow::preparation_active() const {
  const auto value = static_cast<std::uint8_t>(state_.stage);
  return value >= 1 && value <= 10;
}

void PreparationFlow::publish(const PreparationEnvironment& env) const {
  const std::uint64_t ready = env.rigs_ready ? env.rigs_ready(state_.scope_rig_ids) : 0;
  const PreparationView view = build_preparation_view(state_, ready, env.clock->monotonic());
  // The digest the window sends back with the owner's confirmation.
  std::optional<std::string> confirmation;
  if (state_.stage == S::ConfirmNames && receipt_) confirmation = receipt_->scope_digest;
  PreparationStatus status = preparation_status_of(view, confirmation);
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

void PreparationFlow::clear_preparation_state(const PreparationEnvironment& env) {
  receipt_.reset();
  env.shared->update([](SharedStatus& s) {
    s.awaiting_confirmation = false;
    s.rig_evidence.clear();
    s.rig_evidence_text.clear();
    s.verification_first.reset();
    s.verification_second.reset();
    s.verification_third.reset();
  });
}

void PreparationFlow::forget_verification(const PreparationEnvironment& env, bool retry_blocked,
                                          std::vector<std::string> rig_ids) {
  clear_preparation_state(env);
  if (env.drop_verification) env.drop_verification();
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

void PreparationFlow::start(const PreparationEnvironment& env, const std::vector<std::string>& rig_ids) {
  auto scope = normalize_rig_id_list(rig_ids);
  if (!scope) {
    begin(env, {}, S::Stopped);
    state_.retry_blocked = true;
    state_.notice = notice(Tag::NeedsAttention);
    publish(env);
    set_text(env, std::string(kInvalidScopeText));
    return;
  }
  if (is_active_stage(state_.stage) && is_same_rig_id_list(*scope, state_.scope_rig_ids)) {
    set_text(env, std::string(kSameScopeText));
    return;
  }
  begin(env, std::move(*scope), S::ProveOwnership);

  const PreparationCredentials credentials = call_or(env.credentials, PreparationCredentials::Unreadable);
  if (credentials != PreparationCredentials::Present) {
    state_.retry_blocked = true;
    const bool missing = credentials == PreparationCredentials::NotConfigured;
    stage(env, missing ? S::Blocked : S::Stopped, std::nullopt,
          notice(missing ? Tag::CredentialsMissing : Tag::NeedsAttention));
    set_text(env, std::string(missing ? kPrepareCredentialsMissingText : kPrepareCredentialsBrokenText));
    return;
  }

  // An earlier confirmation, or a renewal confirmed for an enabled scope,
  // never stands in for the owner's: every preparation shows the signed
  // names of exactly these rigs and waits for their confirmation.
  require_fresh_confirmation(env, state_.scope_rig_ids, kCheckingNamesText);
}

void PreparationFlow::confirm(const PreparationEnvironment& env, const account_command::ConfirmRigNames& command) {
  // A confirmation of another preparation or scope is ignored silently.
  if (state_.stage != S::ConfirmNames || state_.sequence != command.preparation_sequence ||
      command.scope_digest != state_.scope_digest) {
    return;
  }
  if (!command.confirmed) return set_text(env, std::string(kConfirmEveryRigText));
  const std::optional<std::uint64_t> now = env.clock->unix_seconds();
  if (!now) {
    state_.retry_blocked = true;
    return stage(env, S::Stopped, std::nullopt, notice(Tag::NeedsAttention));
  }
  if (!receipt_) {
    state_.deadline = env.clock->monotonic();
    publish(env);
    return set_text(env, std::string(kNamesNoLongerCurrentText));
  }
  const RigNameReceipt receipt = *receipt_;
  const std::optional<AccountIdentity> identity = call_or(env.identity, std::optional<AccountIdentity>{});
  if (receipt.sequence != command.preparation_sequence || receipt.scope_digest != command.scope_digest ||
      *now >= receipt.expires_at || rig_ids_of(receipt.verification) != state_.scope_rig_ids ||
      identity != identity_of(receipt.verification)) {
    return require_fresh_confirmation(env, state_.scope_rig_ids, kNamesExpiredOrChangedText);
  }
  const VerifiedRigContext* current = env.current_verification ? env.current_verification() : nullptr;
  if (current != nullptr &&
      (*now >= current->expires_at || !same_rig_verification(*current, receipt.verification) ||
       rig_ids_of(*current) != state_.scope_rig_ids || identity_of(*current) != identity_of(receipt.verification))) {
    return require_fresh_confirmation(env, state_.scope_rig_ids, kConfirmedIdentityChangedText);
  }
  confirmed_scope_ = receipt.verification;
  confirmed_names_ = receipt.names;
  verified_rigs_ = receipt.verification;
  state_.verified_rigs = true;
  state_.retry_blocked = false;
  state_.confirmation_outstanding = false;
  state_.accepted_receipt_id.reset();
  state_.confirmation_request_text.reset();
  state_.confirmed_rig_ids = state_.scope_rig_ids;
  state_.deadline = env.clock->monotonic();
  receipt_.reset();
  env.shared->update([](SharedStatus& s) { s.awaiting_confirmation = false; });
  stage(env, S::ProveOwnership);
  set_text(env, std::string(kNamesConfirmedText));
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

void PreparationFlow::names_step(const PreparationEnvironment& env) {
  std::optional<std::uint64_t> now = env.clock->unix_seconds();
  if (!now) {
    state_.retry_blocked = true;
    return stage(env, S::Stopped, std::nullopt, notice(Tag::NeedsAttention));
  }
  if (receipt_ && receipt_->sequence == state_.sequence && receipt_->scope_digest == state_.scope_digest &&
      receipt_->expires_at > *now && rig_ids_of(receipt_->verification) == state_.scope_rig_ids) {
    // The owner still has time to confirm these names.
    deadline_after(env, std::max<std::uint64_t>(receipt_->expires_at - *now, 1));
    return publish(env);
  }
  if (receipt_) {
    clear_preparation_state(env);
    set_text(env, std::string(kPreviousNamesExpiredText));
  }
  if (!call_or(env.account_ready, false)) {
    state_.retry_blocked = true;
    stage(env, S::Stopped, std::nullopt, notice(Tag::NeedsAttention));
    return set_text(env, std::string(kReconnectBeforeNamesText));
  }
  const PreparationVerification verification =
      env.verify ? env.verify(false, state_.scope_rig_ids) : PreparationVerification{};
  if (!verification.verified) {
    retry_after(env, verification);
    return publish(env);
  }
  now = env.clock->unix_seconds();
  if (!now) {
    clear_preparation_state(env);
    state_.retry_blocked = true;
    return stage(env, S::Stopped, std::nullopt, notice(Tag::NeedsAttention));
  }
  const VerifiedRigContext& signed_rigs = *verification.verified;
  const std::optional<AccountIdentity> identity = call_or(env.identity, std::optional<AccountIdentity>{});
  if (signed_rigs.expires_at <= *now || rig_ids_of(signed_rigs) != state_.scope_rig_ids ||
      identity != identity_of(signed_rigs)) {
    clear_preparation_state(env);
    state_.retry_blocked = true;
    stage(env, S::Stopped, std::nullopt, notice(Tag::NeedsAttention));
    return set_text(env, std::string(kNamesMismatchText));
  }
  receipt_ = RigNameReceipt{*state_.sequence, state_.scope_digest, signed_rigs.expires_at, signed_rigs,
                            verification.names};
  // The window offers the owner's consent only while the names await it.
  env.shared->update([](SharedStatus& s) { s.awaiting_confirmation = true; });
  deadline_after(env, std::max<std::uint64_t>(signed_rigs.expires_at - *now, 1));
  stage(env, S::ConfirmNames, std::nullopt, notice(Tag::NeedsConfirmation, state_.scope_rig_ids));
  set_text(env, std::string(kReviewNamesText));
}

void PreparationFlow::retry_after(const PreparationEnvironment& env, const PreparationVerification& failed) {
  if (failed.stopped_quietly) return;
  const nanoseconds now = env.clock->monotonic();
  if (!defer_verification_retry(state_, failed.failure_kind, failed.retry_seconds, now)) {
    schedule_verification_recheck(state_, failed.failure_kind, failed.retry_seconds, now);
  }
}

bool PreparationFlow::advance(const PreparationEnvironment& env, const std::vector<std::string>& rig_ids,
                              const std::atomic<bool>& stop, bool strict) {
  if (stop.load()) return false;
  // An earlier provider read still pending is settled before anything else.
  const std::optional<bool> pending = env.pending_read ? env.pending_read() : std::optional<bool>(false);
  if (!pending) {
    state_.retry_blocked = true;
    stage(env, S::Stopped, std::nullopt, notice(Tag::NeedsAttention));
    return false;
  }
  if (*pending) {
    if (state_.snapshot_scan_failed || state_.deadline > env.clock->monotonic()) return false;
    stage(env, S::RefreshListings);
    const PreparationScan checked = env.check_pending_read ? env.check_pending_read() : PreparationScan{};
    if (checked.result == 1) {
      state_.retry_blocked = false;
      state_.snapshot_scan_failed = false;
      state_.deadline = env.clock->monotonic();
      stage(env, S::ProveOwnership);
    } else if (checked.result == 2 || checked.result == 3) {
      deadline_after(env, std::max<std::uint64_t>(checked.seconds, 1));
      stage(env, S::Waiting);
    } else {
      state_.retry_blocked = true;
      state_.snapshot_scan_failed = true;
      stage(env, S::Stopped, std::nullopt, notice(Tag::NeedsAttention));
    }
    return false;
  }
  // A cancelled preparation only settles an earlier read.
  if (state_.stage == S::Cancelled) return false;
  state_.confirmed_rig_ids = rig_ids;
  if (state_.confirmed_rig_ids.empty()) {
    state_.renewal_in_progress = false;
    state_.accepted_receipt_id.reset();
    state_.confirmation_request_text.reset();
    return false;
  }
  if (state_.retry_blocked) return false;
  if (state_.deadline > env.clock->monotonic()) {
    return !state_.confirmation_outstanding && call_or(env.session_fresh, false, state_.confirmed_rig_ids, strict) &&
           call_or(env.leases_current, false, state_.confirmed_rig_ids);
  }
  if (verified_rigs_) return advance_verified(env, strict);

  if (state_.renewal_in_progress) {
    deadline_after(env, kStepSeconds);
    if (!call_or(env.account_ready, false)) {
      stage(env, S::Waiting);
      return false;
    }
    const PreparationVerification renewed =
        env.verify ? env.verify(true, state_.confirmed_rig_ids) : PreparationVerification{};
    if (!renewed.verified) {
      retry_after(env, renewed);
      return false;
    }
    const std::optional<AccountIdentity> identity = call_or(env.identity, std::optional<AccountIdentity>{});
    const std::optional<std::string> session = env.session_id ? env.session_id() : std::nullopt;
    const std::optional<std::string> receipt = receipt_id_of(*renewed.verified);
    if (identity != identity_of(*renewed.verified) || rig_ids_of(*renewed.verified) != state_.confirmed_rig_ids ||
        (env.session_id && session != renewed.verified->session_id) || !receipt) {
      require_fresh_confirmation_or_block(env, state_.confirmed_rig_ids, kRenewedScopeChangedText);
      return false;
    }
    // The renewal adopts the fresh signed verification of the saved scope;
    // the next step confirms it before any control runs on it.
    verified_rigs_ = renewed.verified;
    confirmed_names_ = renewed.names;
    state_.verified_rigs = true;
    state_.confirmation_outstanding = true;
    state_.accepted_receipt_id = receipt;
    state_.confirmation_request_text.reset();
    state_.deadline = env.clock->monotonic();
    set_text(env, std::string(kRenewalConfirmingText));
    return false;
  }
  require_fresh_confirmation(env, state_.confirmed_rig_ids, kCheckingNamesText);
  return false;
}

bool PreparationFlow::advance_verified(const PreparationEnvironment& env, bool strict) {
  if (!call_or(env.account_ready, false)) {
    stage(env, S::Stopped, std::nullopt, notice(Tag::NeedsAttention));
    deadline_after(env, kStepSeconds);
    return false;
  }
  const std::optional<AccountIdentity> identity = call_or(env.identity, std::optional<AccountIdentity>{});
  if (identity != identity_of(*verified_rigs_)) {
    require_fresh_confirmation_or_block(env, state_.confirmed_rig_ids, kSessionChangedText);
    return false;
  }
  if (state_.confirmed_rig_ids.empty()) return true;
  // Duplicates collapse before the rigs are compared with the verified ones.
  const std::optional<std::vector<std::string>> normalized = normalize_rig_id_list(state_.confirmed_rig_ids);
  if (!normalized || !std::all_of(normalized->begin(), normalized->end(),
                                  [&](const std::string& id) { return lists_rig(*verified_rigs_, id); })) {
    require_fresh_confirmation_or_block(env, state_.confirmed_rig_ids, kScopeChangedText);
    return false;
  }
  std::vector<std::string> rigs = *normalized;
  state_.confirmed_rig_ids = rigs;

  if (state_.confirmation_outstanding) {
    confirm_renewal(env, std::move(rigs));
    return false;
  }

  // An earlier controller request on one of these rigs is settled first.
  const SharedStatus shared = env.shared->copy().value_or(SharedStatus{});
  for (const SavedControllerOperation& operation : shared.saved_controller_operations) {
    if (std::find(rigs.begin(), rigs.end(), operation.rig_id) == rigs.end()) continue;
    stage(env, S::CheckPendingControl, operation.rig_id);
    deadline_after(env, kStepSeconds);
    if (env.check_pending) env.check_pending(operation);
    return false;
  }

  const VerifiedRigContext* current = env.current_verification ? env.current_verification() : nullptr;
  const std::optional<std::uint64_t> now = env.clock->unix_seconds();
  const std::uint64_t age_limit = strict ? kStrictIssueAgeSeconds : kIssueAgeSeconds;
  const bool fresh =
      current != nullptr && now && current->expires_at >= kVerificationLifetimeSeconds &&
      current->expires_at - kVerificationLifetimeSeconds <= *now &&
      *now - (current->expires_at - kVerificationLifetimeSeconds) <= age_limit &&
      same_rig_verification(*current, *verified_rigs_) &&
      std::none_of(rigs.begin(), rigs.end(), [&](const std::string& id) { return call_or(env.released, false, id); });
  if (fresh) return advance_controllers(env, rigs, strict);

  stage(env, S::ProveOwnership);
  deadline_after(env, kStepSeconds);
  const PreparationVerification renewed = env.verify ? env.verify(true, rigs) : PreparationVerification{};
  if (!renewed.verified) {
    retry_after(env, renewed);
    return false;
  }
  const std::optional<std::string> receipt = receipt_id_of(*renewed.verified);
  if (!receipt || !renewal_matches(*verified_rigs_, confirmed_names_, renewed, rigs)) {
    require_fresh_confirmation_or_block(env, std::move(rigs), kIdentityChangedUpdatedText);
    return false;
  }
  verified_rigs_ = renewed.verified;
  state_.confirmation_outstanding = true;
  state_.accepted_receipt_id = receipt;
  state_.confirmation_request_text.reset();
  state_.deadline = env.clock->monotonic();
  set_text(env, std::string(kRenewingVerificationText));
  return false;
}

void PreparationFlow::confirm_renewal(const PreparationEnvironment& env, std::vector<std::string> rigs) {
  stage(env, S::ProveOwnership);
  const VerifiedRigContext* current = env.current_verification ? env.current_verification() : nullptr;
  if (!is_verification_still_confirmed(current, state_.accepted_receipt_id, verified_rigs_)) {
    require_fresh_confirmation_or_block(env, std::move(rigs), kIdentityChangedCurrentText);
    return;
  }
  deadline_after(env, kStepSeconds);
  // The signed renewal is the confirmation itself: nothing more is asked
  // of the service. It ends once the renewal still lets this installation
  // control every rig of the scope now (the current verification is the
  // adopted renewal, as checked above).
  if (env.allows_control && env.allows_control(*current, rigs)) {
    state_.confirmation_outstanding = false;
    state_.confirmation_request_text.reset();
    state_.accepted_receipt_id.reset();
    state_.deadline = env.clock->monotonic();
    // The periodic re-check of the scope follows the confirmed renewal.
    confirmed_scope_ = verified_rigs_;
    return;
  }
  const std::string account = verified_rigs_->account_id;
  if (env.drop_verification) env.drop_verification();
  require_fresh_confirmation_or_block(env, std::move(rigs), renewal_control_mismatch_text(account));
}

bool PreparationFlow::advance_controllers(const PreparationEnvironment& env, const std::vector<std::string>& rigs,
                                          bool strict) {
  using namespace scope_control;
  const ScopeControl control = env.classify ? env.classify(rigs) : ScopeControl{NeedsConfirmation{rigs}};
  if (const auto* renew = std::get_if<Renew>(&control)) {
    stage(env, S::RenewControl, renew->rig_id);
    deadline_after(env, kStepSeconds);
    if (env.control) env.control(ControllerActionKind::Renew, renew->rig_id, renew->generation);
    if (call_or(env.leases_current, false, rigs)) state_.deadline = env.clock->monotonic();
    return false;
  }
  if (const auto* acquire = std::get_if<Acquire>(&control)) {
    stage(env, S::AcquireControl, acquire->rig_id);
    deadline_after(env, kStepSeconds);
    if (env.control) env.control(ControllerActionKind::Acquire, acquire->rig_id, acquire->generation);
    if (call_or(env.holds_lease, false, acquire->rig_id)) state_.deadline = env.clock->monotonic();
    return false;
  }
  if (const auto* wait = std::get_if<WaitForPriorLease>(&control)) {
    state_.retry_blocked = false;
    deadline_after(env, std::max<std::uint64_t>(wait->seconds, 1));
    stage(env, S::Waiting);
    set_text(env, "Waiting " + std::to_string(wait->seconds) +
                      " seconds for this session's prior controller lease to expire before reacquiring it. No "
                      "controller or price request was sent.");
    return false;
  }
  if (const auto* held = std::get_if<HeldElsewhere>(&control)) {
    state_.retry_blocked = true;
    stage(env, S::Blocked, std::nullopt, notice(Tag::HeldElsewhere, held->rig_ids));
    set_text(env, "Another or non-transferable controller holds: " + join_ids(held->rig_ids) +
                      ". No control was changed.");
    return false;
  }
  if (const auto* unconfirmed = std::get_if<NeedsConfirmation>(&control)) {
    require_fresh_confirmation_or_block(env, rigs,
                                        "Fresh confirmation is required for: " + join_ids(unconfirmed->rig_ids) +
                                            ". Verify and confirm the complete exact scope; no control was changed.");
    return false;
  }
  // Every lease is current: the scope is ready once the session's listing
  // snapshot covers exactly these rigs.
  if (call_or(env.session_fresh, false, rigs, strict)) {
    deadline_after(env, kReadyRecheckSeconds);
    return true;
  }
  stage(env, S::RefreshListings);
  deadline_after(env, kStepSeconds);
  const PreparationScan scan = env.scan ? env.scan(rigs) : PreparationScan{};
  switch (scan.result) {
    case 0:
      return call_or(env.session_fresh, false, rigs, strict);
    case 1:
      state_.deadline = env.clock->monotonic();
      return false;
    case 2:
    case 3:
      if (scan.result == 2) state_.retry_blocked = false;
      deadline_after(env, std::max<std::uint64_t>(scan.seconds, 1));
      stage(env, S::Waiting);
      return false;
    default:
      state_.retry_blocked = true;
      state_.snapshot_scan_failed = true;
      stage(env, S::Stopped, std::nullopt, notice(Tag::NeedsAttention));
      return false;
  }
}

void PreparationFlow::cancel(const PreparationEnvironment& env, std::uint64_t sequence) {
  if (!cancel_pricing_preparation(state_, sequence)) return;
  clear_preparation_state(env);
  publish(env);
  set_text(env, kPreparationCancelledText);
}

void PreparationFlow::abandon_for_action(const PreparationEnvironment& env) {
  if (!is_active_stage(state_.stage)) return;
  clear_preparation_state(env);
  state_.retry_blocked = true;
  stage(env, S::Blocked);
}

void PreparationFlow::stop_for_fresh_confirmation(const PreparationEnvironment& env) {
  if (!is_active_stage(state_.stage)) return;
  clear_preparation_state(env);
  state_.retry_blocked = true;
  stage(env, S::Blocked, std::nullopt, notice(Tag::NeedsConfirmation, state_.scope_rig_ids));
}

void PreparationFlow::close_confirmation(const PreparationEnvironment& env) {
  clear_preparation_state(env);
  if (env.drop_verification) env.drop_verification();
  state_.confirmation_outstanding = false;
  state_.accepted_receipt_id.reset();
  state_.confirmation_request_text.reset();
  if (is_active_stage(state_.stage)) stage(env, S::Cancelled);
  set_text(env, std::string(kConfirmationClosedText));
}

bool PreparationFlow::renew_enabled_rig_scope(const PreparationEnvironment& env,
                                              const std::vector<std::string>& saved_rig_ids) {
  if (verified_rigs_ || is_active_stage(state_.stage) || state_.retry_blocked || saved_rig_ids.empty()) return false;
  if (!call_or(env.account_ready, false)) return true;
  auto scope = normalize_rig_id_list(saved_rig_ids);
  if (!scope) {
    begin(env, {}, S::Stopped);
    state_.retry_blocked = true;
    state_.notice = notice(Tag::NeedsAttention);
    publish(env);
    set_text(env, std::string(kSavedScopeInvalidText));
    return true;
  }
  const PreparationCredentials credentials = call_or(env.credentials, PreparationCredentials::Unreadable);
  if (credentials != PreparationCredentials::Present) {
    const bool missing = credentials == PreparationCredentials::NotConfigured;
    begin(env, std::move(*scope), missing ? S::Blocked : S::Stopped);
    state_.retry_blocked = true;
    state_.confirmed_rig_ids.clear();
    state_.notice = notice(missing ? Tag::CredentialsMissing : Tag::NeedsAttention);
    publish(env);
    set_text(env, std::string(missing ? kRenewCredentialsMissingText : kRenewCredentialsBrokenText));
    return true;
  }
  begin(env, std::move(*scope), S::ProveOwnership);
  state_.renewal_in_progress = true;
  publish(env);
  set_text(env, std::string(kRenewingAfterRestartText));
  return true;
}

bool PreparationFlow::verification_check_due(std::chrono::nanoseconds now) const {
  return !is_active_stage(state_.stage) && !state_.retry_blocked && confirmed_scope_.has_value() &&
         !state_.scope_rig_ids.empty() && now >= state_.deadline;
}

bool PreparationFlow::check_exact_rig_confirmation(const PreparationEnvironment& env,
                                                   const std::vector<std::string>& rig_ids,
                                                   const std::atomic<bool>& stop, bool strict) {
  if (is_active_stage(state_.stage)) return false;
  const bool confirmed = advance(env, rig_ids, stop, strict);
  if (confirmed) state_.confirmed_rig_ids.clear();
  // Whatever the check found, the next one outside the timed stages is not
  // due before the recheck interval (a timed stage keeps its own deadline).
  if (!is_active_stage(state_.stage) && state_.deadline <= env.clock->monotonic()) {
    deadline_after(env, kRecheckSeconds);
  }
  publish(env);
  return confirmed;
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
