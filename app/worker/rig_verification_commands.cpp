/*
 * Runs one verification or observation command at a time by matching the type held in the command
 * variant. Verify, Refresh and Reconcile go through a road built for that call, while Confirm and
 * Cancel work on the kept record and the account state. The record carries the last outcome's text
 * from one command to the next, and the owner reads results from the shared status rather than
 * from the returned value.
 */
#include "app/worker/rig_verification_commands.h"

#include <utility>
#include <variant>


namespace bw {
namespace {

// The text is copied into status_text. account.shared_status must be set, since it is dereferenced
// here without a test; run_rig_verification_command makes that test before any branch.
void publish(AccountState& account, std::string_view text) {
  account.shared_status->update([&](SharedStatus& s) { s.status_text = std::string(text); });
}

// The selected credentials the delegated reads are signed with; none while
// the profile has none configured.
std::optional<CredentialReader> selected_credentials(HandleProfile& profile, const DelegatedReadStore& store) {
  if (store.credentials) return store.credentials;
  if (store.protection == nullptr) return std::nullopt;
  // The reader takes the protection by reference, so the null test has to stay ahead of this line.
  return credential_reader_of(profile, *store.protection);
}

void verify_rigs(RigVerificationRoad& road, AccountRuntime& runtime, AccountState& account,
                 ProfilePreparation& preparation, const account_command::VerifyRigs& command,
                 const CommandControl& control, const std::atomic<bool>& shutdown) {
  preparation.stop_for_fresh_confirmation({account, runtime});
  (void)road.verify(command.renewal, command.rig_ids, control, shutdown);
}

// Starts no exchange: it checks consent, then the key of what was shown, then the expiry, and the
// first check that fails decides the text. The verification is cleared only when it has expired.
void confirm_verification(const RigVerificationRecord& record, AccountState& account,
                          const account_command::ConfirmRigVerification& command) {
  // Only the owner's own consent to the names shown confirms them.
  if (!command.confirmed) return publish(account, kConfirmWithoutConsentText);
  // A command without a key skips this comparison. With one, a shared status that cannot be copied
  // is treated like a changed verification.
  if (command.shown_verification) {
    const std::optional<SharedStatus> shared = account.shared_status->copy();
    if (!shared || shown_verification_key(*shared) != *command.shown_verification) {
      return publish(account, kVerificationChangedText);
    }
  }
  // With a verified context held, a missing clock or a clock without a time counts as expired. The
  // end is exclusive: with expires_at 1000, a time of 999 goes on and 1000 clears the
  // verification. Without a context the time does not matter.
  const auto now = account.clock != nullptr ? account.clock->unix_seconds() : std::nullopt;
  if (account.verified_context && (!now || *now >= account.verified_context->expires_at)) {
    // A verification that ran out is no longer shown as current.
    clear_rig_verification(account);
    publish(account, describe_verification_failure(kVerificationExpired, false, 0));
    return;
  }
  publish(account, record.last_text ? std::string_view(*record.last_text) : kFreshVerificationRequiredText);
}

// Dropping last_text matters for a later Confirm, which would otherwise show the cancelled
// verification's outcome again; with it gone, Confirm falls back to
// kFreshVerificationRequiredText.
void cancel_verification(RigVerificationRecord& record, AccountRuntime& runtime, AccountState& account,
                         ProfilePreparation& preparation) {
  preparation.stop_for_fresh_confirmation({account, runtime});
  record.last_text.reset();
  clear_rig_verification(account);
  publish(account, kVerificationCancelledText);
}

}  // namespace

RigVerificationRoad rig_verification_road(RigVerificationRecord& record, AccountRuntime& runtime,
                                          AccountState& account, HandleProfile& profile,
                                          const RigVerificationEnvironment& environment) {
  // The credentials are selected while the road is being built, so a road belongs to the command
  // it was made for.
  return RigVerificationRoad(record, runtime, account, profile.handle(), environment,
                             selected_credentials(profile, environment.delegated));
}

// Keep this list in step with the branches of run_rig_verification_command: a type accepted here
// without a branch there ends in InvalidRequest.
bool is_rig_verification_command(const AccountCommand& command) {
  return std::holds_alternative<account_command::VerifyRigs>(command) ||
         std::holds_alternative<account_command::ConfirmRigVerification>(command) ||
         std::holds_alternative<account_command::CancelRigVerification>(command) ||
         std::holds_alternative<account_command::RefreshObservation>(command) ||
         std::holds_alternative<account_command::ReconcileObservation>(command);
}

StorageStatus run_rig_verification_command(RigVerificationRecord& record, AccountRuntime& runtime,
                                           AccountState& account, HandleProfile& profile,
                                           ProfilePreparation& preparation,
                                           const RigVerificationEnvironment& environment,
                                           const AccountCommand& command, const CommandControl& control,
                                           const std::atomic<bool>& shutdown) {
  if (!account.shared_status) return storage_error(StorageErrorKind::InvalidRequest);
  RigVerificationRoad road = rig_verification_road(record, runtime, account, profile, environment);
  if (const auto* verify = std::get_if<account_command::VerifyRigs>(&command)) {
    verify_rigs(road, runtime, account, preparation, *verify, control, shutdown);
  } else if (const auto* confirm = std::get_if<account_command::ConfirmRigVerification>(&command)) {
    confirm_verification(record, account, *confirm);
  } else if (std::holds_alternative<account_command::CancelRigVerification>(command)) {
    cancel_verification(record, runtime, account, preparation);
  } else if (const auto* refresh = std::get_if<account_command::RefreshObservation>(&command)) {
    (void)road.refresh(refresh->rig_ids, control, shutdown);
  } else if (std::holds_alternative<account_command::ReconcileObservation>(command)) {
    (void)road.scan({}, true, control, shutdown);
  } else {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  // The results of the road's calls are discarded above, so Ok means that the command was handled,
  // not that any rig was verified.
  return Ok<StorageError>();
}

}  // namespace bw
