#include "app/account/rigs/rig_verification.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "app/account/controller/rig_readiness.h"
#include "core/util/byte_text.h"

namespace bw {
namespace {

RigVerificationOutcome failure(std::uint8_t kind, std::uint64_t seconds = 0) {
  RigVerificationOutcome out;
  out.kind = kind;
  out.seconds = seconds;
  out.retry_after = kind == kVerificationWait ? std::max(seconds, kVerificationRecheckSeconds)
                                              : kVerificationRecheckSeconds;
  return out;
}

std::uint8_t kind_of(const SignedExchangeError& error) { return session_status_of(error); }

bool not_enabled(const SignedExchangeError& error) {
  return error.kind == SignedExchangeErrorKind::Transport && error.transport.kind == TransportErrorKind::Denied &&
         (error.transport.reason == DenialReason::EndpointUnavailable ||
          error.transport.reason == DenialReason::ServiceDisabled);
}

void publish_failure(AccountState& account, std::uint8_t kind, bool disabled, std::uint64_t seconds) {
  std::string text = describe_verification_failure(kind, disabled, seconds);
  account.shared_status->update([&](SharedStatus& s) { s.status_text = std::move(text); });
}

void clear_view(SharedStatus& s) {
  s.rig_evidence.clear();
  s.rig_evidence_text.clear();
  s.verification_first.reset();
  s.verification_second.reset();
  s.verification_third.reset();
}

// The session's lock around one exchange: held is Busy, broken is local
// state, no session or a retired one is Stopped.
template <class Body>
auto under_session_lock(AccountSession& session, Body body) -> decltype(body()) {
  if (!session.client || session.client->needs_recheck())
    return Err{SignedExchangeError{SignedExchangeErrorKind::Stopped}};
  ExchangeLock& lock = session.client->exchange_lock();
  auto taken = lock.try_take();
  if (!taken) return Err{SignedExchangeError{SignedExchangeErrorKind::Busy}};
  ExchangeLock::Held held(*taken);
  if (lock.broken()) return Err{SignedExchangeError{SignedExchangeErrorKind::InvalidLocalState}};
  return body();
}

// Each verified rig's row of the account view takes the controller
// generation and state its proof names, so that control can be offered for
// it; a rig this installation holds a lease on keeps the row the lease set.
void publish_verified_rig_rows(SharedStatus& s, const AccountState& account, const std::vector<OwnedRigProof>& rigs) {
  for (const OwnedRigProof& rig : rigs) {
    if (account.live_controllers.count(rig.rig_id) != 0) continue;
    auto row = std::find_if(s.account_rig_rows.begin(), s.account_rig_rows.end(),
                            [&](const AccountRigRow& r) { return r.rig_id == rig.rig_id; });
    if (row == s.account_rig_rows.end()) {
      AccountRigRow added;
      added.rig_id = rig.rig_id;
      s.account_rig_rows.push_back(std::move(added));
      row = std::prev(s.account_rig_rows.end());
    }
    row->generation = rig.generation;
    row->controller_state = rig.controller_state;
  }
}

// The failure shown in the account view and answered.
RigVerificationOutcome published(AccountState& account, RigVerificationOutcome out, bool disabled = false) {
  publish_failure(account, out.kind, disabled, out.seconds);
  return out;
}

// A verification that cannot start: the connection not ready, or the
// owner already stopped or cancelled it. Nothing is asked of the service.
std::optional<RigVerificationOutcome> refused_before_start(RigVerificationParts& parts) {
  AccountState& account = parts.account;
  if (!read_account_readiness(parts.session, *account.shared_status)) {
    account.shared_status->update([](SharedStatus& s) { s.status_text = std::string(kVerifyConnectionFirstText); });
    RigVerificationOutcome out = failure(8);
    out.stopped_quietly = true;
    return out;
  }
  if (parts.stop.load() || parts.cancel.load()) {
    RigVerificationOutcome out;
    out.stopped_quietly = true;
    out.kind = 8;
    return out;
  }
  return std::nullopt;
}

// The challenge exchange; `pending` keeps the request it was asked with,
// and `expired` tells an expired challenge from a rejected one.
SignedExchangeResult<VerifiedProviderChallenge> exchange_challenge(RigVerificationParts& parts, bool renew,
                                                                   const std::vector<std::string>& rig_ids,
                                                                   std::optional<PendingProviderChallenge>& pending,
                                                                   bool& expired) {
  const Clock& clock = *parts.account.clock;
  return under_session_lock(parts.session, [&]() -> SignedExchangeResult<VerifiedProviderChallenge> {
    const auto now = clock.unix_seconds();
    if (!now) return Err{SignedExchangeError{SignedExchangeErrorKind::InvalidLocalState}};
    auto built = build_provider_challenge_request(parts.session.client->signer(), *now, renew, rig_ids, parts.random);
    if (!built) return Err{SignedExchangeError{SignedExchangeErrorKind::InvalidLocalState}};
    pending = std::move(*built);
    auto reply = parts.service.post_provider_challenge(pending->body);
    if (!reply) return Err{SignedExchangeError{SignedExchangeErrorKind::Transport, reply.error()}};
    const auto again = clock.unix_seconds();
    if (!again) return Err{SignedExchangeError{SignedExchangeErrorKind::InvalidLocalState}};
    auto verified = verify_provider_challenge_reply(text_of_bytes(*reply), *pending, parts.keys, parts.issuer, *again);
    if (!verified) {
      expired = verified.error() == OwnershipFailure::Expired;
      return Err{SignedExchangeError{SignedExchangeErrorKind::InvalidSignedReply}};
    }
    return std::move(*verified);
  });
}

// What a refused reservation of the delegated reads tells the owner.
RigVerificationOutcome delegated_failure(const StorageError& error) {
  const ProfileErrorKind profile_kind = error.profile.kind;
  if (error.kind == StorageErrorKind::Profile && profile_kind == ProfileErrorKind::ProviderReservationExpired) {
    return failure(kVerificationExpired, std::max<std::uint64_t>(error.profile.seconds, 1));
  }
  if (error.kind == StorageErrorKind::Profile && profile_kind == ProfileErrorKind::ProviderWait) {
    return failure(kVerificationWait, error.profile.seconds);
  }
  if (error.kind == StorageErrorKind::Profile && profile_kind == ProfileErrorKind::InUse) return failure(7);
  return failure(6);
}

// The proof exchange over the verified challenge and the delegated reads;
// `expired` tells a proof that expired before it was sent.
SignedExchangeResult<VerifiedOwnershipObservation> exchange_proof(RigVerificationParts& parts,
                                                                  const VerifiedProviderChallenge& challenge,
                                                                  const PendingProviderChallenge& pending,
                                                                  const DelegatedOwnershipReads& delegated,
                                                                  bool& expired) {
  const Clock& clock = *parts.account.clock;
  return under_session_lock(parts.session, [&]() -> SignedExchangeResult<VerifiedOwnershipObservation> {
    const auto now = clock.unix_seconds();
    if (!now) return Err{SignedExchangeError{SignedExchangeErrorKind::InvalidLocalState}};
    auto prove = build_provider_prove_request(parts.session.client->signer(), *now, challenge, pending.session_id,
                                              pending.activation_epoch, delegated, parts.random);
    if (!prove) {
      expired = prove.error() == OwnershipFailure::Expired;
      return Err{SignedExchangeError{SignedExchangeErrorKind::InvalidLocalState}};
    }
    auto reply = parts.service.post_provider_prove(prove->body.view());
    if (!reply) return Err{SignedExchangeError{SignedExchangeErrorKind::Transport, reply.error()}};
    const auto again = clock.unix_seconds();
    if (!again) return Err{SignedExchangeError{SignedExchangeErrorKind::InvalidLocalState}};
    auto verified = verify_provider_observation_reply(text_of_bytes(*reply), challenge, pending.session_id,
                                                      pending.activation_epoch, prove->request_id, parts.keys,
                                                      parts.issuer, *again);
    if (!verified) return Err{SignedExchangeError{SignedExchangeErrorKind::InvalidSignedReply}};
    return std::move(*verified);
  });
}

// The verified observation becomes the account's current verification and
// its rigs the account view's evidence.
void publish_verified(AccountState& account, const VerifiedOwnershipObservation& observed) {
  account.verified_context = rig_context_of(observed);
  // A new signed verification is newer than any Stop or changed control.
  account.stale_rig_ids.clear();
  account.shared_status->update([&](SharedStatus& s) {
    publish_verified_rig_rows(s, account, observed.rigs);
    s.rig_evidence.clear();
    for (const ObservedListing& l : observed.listings) s.rig_evidence.push_back({l.rig_id, l.name, l.algorithm});
    s.rig_evidence_text = std::string(kRigsVerifiedText);
    s.verification_first = observed.listings.size();
    s.verification_second = observed.observed_at;
    s.verification_third = observed.proof_expires_at;
    s.status_text = std::string(kRigsVerifiedText);
  });
}

}  // namespace

std::string describe_verification_failure(std::uint8_t kind, bool disabled, std::uint64_t seconds) {
  switch (kind) {
    case 0:
      return "Rig verification could not reach the account service. Nothing was confirmed; try again.";
    case 1:
    case 2:
    case 3:
    case 4:
      if (kind == 1 && disabled) return "Rig verification is not enabled on the account service yet.";
      return "Rig verification was rejected. Nothing was confirmed; review the selected rigs and account.";
    case 7:
      return "The account connection is already checking. Wait for it to finish, then try again.";
    case 8:
      return "The account session stopped. Sign in again before verifying rigs.";
    case kVerificationWait:
      return "Protecting the previous MiningRigRentals request or shared rate limit. Retry in " +
             std::to_string(seconds) + " seconds; no new provider call was sent.";
    case kVerificationExpired:
      return "The local verification expired. Automatic pricing will request fresh verification and retry.";
    default:
      return "Rig verification could not be validated. Nothing was confirmed; start a new verification.";
  }
}

VerifiedRigContext rig_context_of(const VerifiedOwnershipObservation& o) {
  VerifiedRigContext context;
  context.account_id = o.account_id;
  context.session_id = o.session_id;
  context.grant_id = o.grant_id;
  context.provider_userid = o.provider_userid;
  context.activation_epoch = o.activation_epoch;
  context.expires_at = o.proof_expires_at;
  for (const OwnedRigProof& rig : o.rigs) {
    context.proof_rig_ids.push_back(rig.rig_id);
    context.proof_ids.push_back(rig.proof_id);
    context.rigs.push_back(VerifiedRigEntry{rig.rig_id, o.receipt_id, rig.generation, rig.not_before,
                                            rig.controller_state});
  }
  return context;
}

RigVerificationOutcome request_rig_verification(RigVerificationParts& parts, bool renew,
                                                std::vector<std::string> rig_ids) {
  AccountState& account = parts.account;
  account.verified_context.reset();
  account.shared_status->update(clear_view);
  if (auto refused = refused_before_start(parts)) return *refused;
  if (parts.progress) parts.progress(kVerificationChallengeProgress);

  // The challenge; an expired one is a wait of 30 s, not a rejection.
  bool challenge_expired = false;
  std::optional<PendingProviderChallenge> pending;
  auto challenge = exchange_challenge(parts, renew, rig_ids, pending, challenge_expired);
  if (challenge_expired) return published(account, failure(kVerificationWait, kVerificationRecheckSeconds));
  if (!challenge) return published(account, failure(kind_of(challenge.error())), not_enabled(challenge.error()));
  if (parts.stop.load() || parts.cancel.load()) return published(account, failure(8));

  auto delegated = parts.reserve_delegated ? parts.reserve_delegated()
                                           : StorageResult<DelegatedOwnershipReads>(storage_error(StorageErrorKind::Profile));
  if (!delegated) return published(account, delegated_failure(delegated.error()));
  if (parts.progress) parts.progress(kVerificationProveProgress);

  bool prove_expired = false;
  auto observed = exchange_proof(parts, *challenge, *pending, *delegated, prove_expired);
  if (prove_expired) return published(account, failure(kVerificationExpired, 1));
  if (!observed) return published(account, failure(kind_of(observed.error())), not_enabled(observed.error()));
  // A session that stopped meanwhile drops the verified reply.
  if (!parts.session.client || parts.session.client->needs_recheck() || parts.stop.load()) {
    return published(account, failure(8));
  }

  publish_verified(account, *observed);
  RigVerificationOutcome done;
  done.verified = true;
  return done;
}

void reset_rig_verification(AccountSession& session, AccountState& account) {
  account.verified_context.reset();
  session.snapshot.reset();
  session.prepared_review.reset();
  if (account.shared_status) {
    account.shared_status->update([](SharedStatus& s) {
      s.observation_rows.clear();
      s.observed_from.reset();
      s.valid_until.reset();
      s.named_rigs.clear();
      s.pending_confirmation_rigs.clear();
      clear_view(s);
      s.observation_message = std::string(kListingTextAfterReset);
      s.extension_review_message = std::string(kExtensionTextAfterReset);
      s.status_text = std::string(kAccountTextAfterReset);
    });
  }
  refresh_rig_readiness(account);
}

}  // namespace bw
