/*
 * Assembles references and callbacks for one command and hands them to the verification request or
 * the listing scan. Results travel two ways: the returned outcome tells the caller whether to stop
 * or ask again, while the text for display sits in the account's shared status, from which verify
 * copies it into the record. Stopping also has two sources, the command's own stop flag and the
 * separate shutdown flag. The refresh adds nothing but waiting and repetition around the scan.
 */
#include "app/account/rigs/rig_verification_road.h"

#include <utility>

#include "app/account/controller/rig_readiness.h"
#include "app/common/command_progress.h"
#include "profile/nonce_store/store_locks.h"
#include "profile/operations/send_pacing/paced_sends.h"

namespace bw {
namespace {

std::optional<std::string> status_text(const AccountState& account) {
  auto shared = account.shared_status->copy();
  if (!shared) return std::nullopt;
  return shared->status_text;
}

Err<StorageError> credentials_not_configured() {
  return storage_error(ProfileError{ProfileErrorKind::CredentialsNotConfigured});
}

// The result is a reference that outlives this call, so the fallback flag is static; a command
// without a stop flag reads as not stopped.
const std::atomic<bool>& stop_of(const CommandControl& control) {
  static const std::atomic<bool> never{false};
  return control.stop_requested ? *control.stop_requested : never;
}

// How often one refresh waits out the shared API budget: the budget's
// window is 96 s, so a few waits always see it drain unless another
// program sends on the same key meanwhile.
constexpr int kRefreshBudgetWaits = 4;

}  // namespace

void clear_rig_verification(AccountState& account) {
  account.verified_context.reset();
  account.shared_status->update([](SharedStatus& s) {
    s.rig_evidence.clear();
    s.rig_evidence_text.clear();
    s.verification_first.reset();
    s.verification_second.reset();
    s.verification_third.reset();
  });
  // Readiness is worked out last, once the verified context and its evidence are gone, so that it
  // does not rest on the context being dropped.
  refresh_rig_readiness(account);
}

RigVerificationRoad::RigVerificationRoad(RigVerificationRecord& record, AccountRuntime& runtime,
                                         AccountState& account, ProfileHandle& handle,
                                         const RigVerificationEnvironment& environment,
                                         std::optional<CredentialReader> credentials)
    : record_(record),
      runtime_(runtime),
      account_(account),
      handle_(handle),
      environment_(environment),
      credentials_(std::move(credentials)) {}

RigVerificationOutcome RigVerificationRoad::verify(bool renewal, std::vector<std::string> rig_ids,
                                                   const CommandControl& control,
                                                   const std::atomic<bool>& shutdown) {
  // Everything below dereferences the shared status. Returning before the record is touched leaves
  // its earlier text as it was.
  if (!account_.shared_status) {
    RigVerificationOutcome nothing;
    nothing.stopped_quietly = true;
    return nothing;
  }
  // Dropped up front, so a request that ends quietly does not leave the text of an older
  // verification behind.
  record_.last_text.reset();
  if (runtime_.service == nullptr || environment_.keys == nullptr) {
    // No account service in this run: nothing to verify with. The service
    // counts as unreachable, so a preparation waits and asks again.
    clear_rig_verification(account_);
    account_.shared_status->update([](SharedStatus& s) { s.status_text = std::string(kVerifyConnectionFirstText); });
    RigVerificationOutcome unreachable;
    unreachable.retry_after = kVerificationRecheckSeconds;
    return unreachable;
  }
  // The delegated reads' named mutexes stay held until the prove is over.
  std::optional<StoreLocks> held;
  // The callbacks capture locals of this call by reference, `held` among them, so the parts must
  // not be kept beyond it.
  RigVerificationParts parts{
      runtime_.session,
      account_,
      *runtime_.service,
      *environment_.keys,
      environment_.issuer,
      environment_.random != nullptr ? *environment_.random : system_random(),
      shutdown,
      stop_of(control),
      [&control](std::string_view text) { set_command_progress(control, std::string(text), std::nullopt); },
      [&]() -> StorageResult<DelegatedOwnershipReads> {
        // Fixed reads are taken before the credentials are looked at: such a run needs none,
        // reserves nothing and leaves `held` empty.
        if (environment_.fixed_reads) return *environment_.fixed_reads;
        if (!credentials_) return credentials_not_configured();
        const DelegatedReadStore& store = environment_.delegated;
        BW_TRY(auto send, reserve_rig_verification_send(handle_, store.path, *credentials_, store.services));
        // `send` ends with this callback. Moving its locks to the outer variable keeps them held
        // while the returned reads are used by the exchange.
        held.emplace(std::move(send.locks));
        return DelegatedOwnershipReads{std::move(send.requests.api_key), std::move(send.requests.whoami),
                                       std::move(send.requests.rig_mine)};
      }};
  const RigVerificationOutcome outcome = request_rig_verification(parts, renewal, std::move(rig_ids));
  // The request has returned, so the reservation is no longer needed and its locks go before the
  // readiness work begins.
  held.reset();
  refresh_rig_readiness(account_);
  if (!outcome.stopped_quietly) record_.last_text = status_text(account_);
  return outcome;
}

ScanOutcome RigVerificationRoad::scan(const std::vector<std::string>& rig_ids, bool status_only,
                                      const CommandControl& control, const std::atomic<bool>& shutdown) {
  ListingScanParts parts{runtime_.session, account_, handle_, shutdown, stop_of(control)};
  std::optional<ListingScanExchange> exchange;
  if (runtime_.service != nullptr && environment_.keys != nullptr) {
    exchange.emplace(ListingScanExchange{
        *runtime_.service,
        *environment_.keys,
        environment_.issuer,
        environment_.random != nullptr ? *environment_.random : system_random(),
        credentials_.value_or(CredentialReader{}),
        &control,
        environment_.delegated.path,
        environment_.delegated.services});
    // A pointer into the optional above, which is declared at function level so that it lives
    // until the scan returns. Without a service or keys the pointer is not set.
    parts.exchange = &*exchange;
  }
  return scan_listing_snapshots(parts, rig_ids, status_only);
}

ScanOutcome RigVerificationRoad::refresh(const std::vector<std::string>& rig_ids, const CommandControl& control,
                                         const std::atomic<bool>& shutdown) {
  ScanOutcome outcome = scan(rig_ids, false, control, shutdown);
  // With 4 waits there are at most 5 scans, the first included. If the fifth still meets the
  // budget, its outcome is returned as it is.
  for (int waits = 0; outcome.budget_wait && environment_.pacing_wait != nullptr && waits < kRefreshBudgetWaits;
       ++waits) {
    bool waited = false;
    {
      // The inner block limits the purpose to the wait itself: it ends before a stop text is
      // written or the next scan starts.
      const PacingWaitPurpose purpose{std::string(kScanBudgetWaitProgress)};
      waited = environment_.pacing_wait->wait(outcome.seconds, stop_of(control));
    }
    // The wait is given the command's stop but not the shutdown flag, so a shutdown is looked for
    // here, before another scan is started.
    if (!waited || shutdown.load()) {
      account_.shared_status->update(
          [](SharedStatus& s) { s.status_text = std::string(kScanStoppedDuringBudgetWaitText); });
      return ScanOutcome{ScanResult::Failed, 0};
    }
    outcome = scan(rig_ids, false, control, shutdown);
  }
  return outcome;
}

}  // namespace bw
