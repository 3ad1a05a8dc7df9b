#include "app/worker/rig_verification_commands.h"

#include <utility>
#include <variant>

#include "app/account/rigs/listing_scan.h"
#include "app/account/rigs/rig_verification.h"
#include "app/account/rigs/rig_readiness.h"

namespace bw {
namespace {

void publish(AccountState& account, std::string_view text) {
  account.shared_status->update([&](SharedStatus& s) { s.status_text = std::string(text); });
}

std::optional<std::string> status_text(const AccountState& account) {
  auto shared = account.shared_status->copy();
  if (!shared) return std::nullopt;
  return shared->status_text;
}

// The selected credentials the delegated reads are signed with; none while
// the profile has none configured.
std::optional<CredentialReader> selected_credentials(HandleProfile& profile, const DelegatedReadStore& store) {
  if (store.credentials) return store.credentials;
  if (store.protection == nullptr) return std::nullopt;
  return credential_reader_of(profile, *store.protection);
}

Err<StorageError> credentials_not_configured() {
  return storage_error(ProfileError{ProfileErrorKind::CredentialsNotConfigured});
}

// The verification and what the window shows of it.
void clear_verification(AccountState& account) {
  account.verified_context.reset();
  account.shared_status->update([](SharedStatus& s) {
    s.rig_evidence.clear();
    s.rig_evidence_text.clear();
    s.verification_first.reset();
    s.verification_second.reset();
    s.verification_third.reset();
  });
  refresh_rig_readiness(account);
}

// The verification itself, without the hooks into the preparation.
RigVerificationOutcome verify_exactly(RigVerificationRecord& record, AccountRuntime& runtime, AccountState& account,
                                      HandleProfile& profile, const RigVerificationEnvironment& environment,
                                      const account_command::VerifyRigs& command, const CommandControl& control,
                                      const std::atomic<bool>& shutdown) {
  record.last_text.reset();
  if (runtime.service == nullptr || environment.keys == nullptr) {
    // No account service in this run: nothing to verify with. The service
    // counts as unreachable, so a preparation waits and asks again.
    clear_verification(account);
    publish(account, kVerifyConnectionFirstText);
    RigVerificationOutcome unreachable;
    unreachable.retry_after = kVerificationRecheckSeconds;
    return unreachable;
  }
  const std::atomic<bool> never{false};
  const std::atomic<bool>& cancel = control.stop_requested ? *control.stop_requested : never;
  // The delegated reads' named mutexes stay held until the prove is over.
  std::optional<StoreLocks> held;
  RigVerificationParts parts{
      runtime.session,
      account,
      *runtime.service,
      *environment.keys,
      environment.issuer,
      environment.random != nullptr ? *environment.random : system_random(),
      shutdown,
      cancel,
      [&control](std::string_view text) { set_command_progress(control, std::string(text), std::nullopt); },
      [&]() -> StorageResult<DelegatedOwnershipReads> {
        if (environment.fixed_reads) return *environment.fixed_reads;
        const DelegatedReadStore& store = environment.delegated;
        auto credentials = selected_credentials(profile, store);
        if (!credentials) return credentials_not_configured();
        auto send = reserve_rig_verification_send(profile.handle(), store.path, *credentials, store.services);
        if (!send) return Err{send.error()};
        held.emplace(std::move(send->locks));
        return DelegatedOwnershipReads{std::move(send->requests.api_key), std::move(send->requests.whoami),
                                       std::move(send->requests.rig_mine)};
      }};
  const RigVerificationOutcome outcome = request_rig_verification(parts, command.renewal, command.rig_ids);
  held.reset();
  refresh_rig_readiness(account);
  if (!outcome.stopped_quietly) record.last_text = status_text(account);
  return outcome;
}

void verify_rigs(RigVerificationRecord& record, AccountRuntime& runtime, AccountState& account,
                 HandleProfile& profile, ProfilePreparation& preparation,
                 const RigVerificationEnvironment& environment, const account_command::VerifyRigs& command,
                 const CommandControl& control, const std::atomic<bool>& shutdown) {
  preparation.stop_for_fresh_confirmation({account, runtime});
  (void)verify_exactly(record, runtime, account, profile, environment, command, control, shutdown);
}

void confirm_verification(const RigVerificationRecord& record, AccountState& account,
                          const account_command::ConfirmRigVerification& command) {
  // Only the owner's own consent to the names shown confirms them.
  if (!command.confirmed) return publish(account, kConfirmWithoutConsentText);
  if (command.shown_verification) {
    const std::optional<SharedStatus> shared = account.shared_status->copy();
    if (!shared || shown_verification_key(*shared) != *command.shown_verification) {
      return publish(account, kVerificationChangedText);
    }
  }
  const auto now = account.clock != nullptr ? account.clock->unix_seconds() : std::nullopt;
  if (account.verified_context && (!now || *now >= account.verified_context->expires_at)) {
    // A verification that ran out is no longer shown as current.
    clear_verification(account);
    publish(account, describe_verification_failure(kVerificationExpired, false, 0));
    return;
  }
  publish(account, record.last_text ? std::string_view(*record.last_text) : kFreshVerificationRequiredText);
}

void cancel_verification(RigVerificationRecord& record, AccountRuntime& runtime, AccountState& account,
                         ProfilePreparation& preparation) {
  preparation.stop_for_fresh_confirmation({account, runtime});
  record.last_text.reset();
  clear_verification(account);
  publish(account, kVerificationCancelledText);
}

void scan(AccountRuntime& runtime, AccountState& account, HandleProfile& profile,
          const RigVerificationEnvironment& environment, const std::vector<std::string>& rig_ids, bool status_only,
          const CommandControl& control, const std::atomic<bool>& shutdown) {
  const std::atomic<bool> never{false};
  (void)run_listing_scan(runtime, account, profile, environment, rig_ids, status_only, shutdown,
                         control.stop_requested ? *control.stop_requested : never, &control);
}

}  // namespace

ScanOutcome run_listing_scan(AccountRuntime& runtime, AccountState& account, HandleProfile& profile,
                             const RigVerificationEnvironment& environment, const std::vector<std::string>& rig_ids,
                             bool status_only, const std::atomic<bool>& stop, const std::atomic<bool>& cancel,
                             const CommandControl* control) {
  ListingScanParts parts{runtime.session, account, profile.handle(), stop, cancel};
  std::optional<ListingScanExchange> exchange;
  if (runtime.service != nullptr && environment.keys != nullptr) {
    exchange.emplace(ListingScanExchange{
        *runtime.service,
        *environment.keys,
        environment.issuer,
        environment.random != nullptr ? *environment.random : system_random(),
        selected_credentials(profile, environment.delegated).value_or(CredentialReader{}),
        control,
        environment.delegated.path,
        environment.delegated.services});
    parts.exchange = &*exchange;
  }
  return scan_listing_snapshots(parts, rig_ids, status_only);
}

RigVerificationOutcome run_preparation_rig_verification(RigVerificationRecord& record, AccountRuntime& runtime,
                                                        AccountState& account, HandleProfile& profile,
                                                        const RigVerificationEnvironment& environment, bool renewal,
                                                        std::vector<std::string> rig_ids,
                                                        const CommandControl& control,
                                                        const std::atomic<bool>& shutdown) {
  if (!account.shared_status) {
    RigVerificationOutcome nothing;
    nothing.stopped_quietly = true;
    return nothing;
  }
  return verify_exactly(record, runtime, account, profile, environment,
                        account_command::VerifyRigs{std::move(rig_ids), renewal}, control, shutdown);
}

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
  if (const auto* verify = std::get_if<account_command::VerifyRigs>(&command)) {
    verify_rigs(record, runtime, account, profile, preparation, environment, *verify, control, shutdown);
  } else if (const auto* confirm = std::get_if<account_command::ConfirmRigVerification>(&command)) {
    confirm_verification(record, account, *confirm);
  } else if (std::holds_alternative<account_command::CancelRigVerification>(command)) {
    cancel_verification(record, runtime, account, preparation);
  } else if (const auto* refresh = std::get_if<account_command::RefreshObservation>(&command)) {
    scan(runtime, account, profile, environment, refresh->rig_ids, false, control, shutdown);
  } else if (std::holds_alternative<account_command::ReconcileObservation>(command)) {
    scan(runtime, account, profile, environment, {}, true, control, shutdown);
  } else {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  return Ok<StorageError>();
}

}  // namespace bw
