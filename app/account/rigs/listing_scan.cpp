/*
 * Runs one snapshot scan: a read stored earlier is settled first, and a new one is prepared,
 * collected and adopted when none is stored. The checks come first and the gathering after them;
 * both give a step, whose sentence goes to the shared status and whose outcome goes to the caller.
 * Storing the pending read is the turning point, because a retry after it has to go by the saved
 * read and is reported as RetryChecked. At the end the pending record is loaded again, so that the
 * session's flag follows the profile and not the outcome.
 */
#include "app/account/rigs/listing_scan.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/account/controller/rig_readiness.h"
#include "app/account/delegated/context_exchange.h"
#include "app/account/delegated/provider_collection.h"
#include "app/account/delegated/snapshot_adoption.h"
#include "app/account/rigs/observation_details.h"
#include "app/common/command_progress.h"
#include "app/presentation/outcome_texts.h"
#include "app/presentation/scan_notices.h"
#include "app/presentation/status_setters.h"
#include "core/context/context_challenge.h"
#include "profile/operations/context/context_collection_send.h"
#include "profile/operations/context/context_operations.h"

namespace bw {
namespace {

constexpr std::string_view kPreparingPrefix = "Preparing snapshot: ";
constexpr std::string_view kCollectingPrefix = "Collecting snapshot: ";

// How a scan ended: the outcome for the caller and the sentence for the status line.
struct Step {
  ScanOutcome outcome;
  std::string text;
};

Step failed(std::string_view text) { return {ScanOutcome{ScanResult::Failed, 0}, std::string(text)}; }
// An end without a snapshot that is not a failure, such as an earlier read being settled.
Step finished(std::string_view text) { return {ScanOutcome{ScanResult::NothingGathered, 0}, std::string(text)}; }

// Translates a collection error into the form the notice texts are made from.
SnapshotScanError scan_error_of(const CollectionError& error) {
  using Case = SnapshotScanError::Case;
  SnapshotScanError out;
  // The transport detail goes along with each exchange kind, so a notice can draw on it.
  const auto exchange = [&](SignedExchangeErrorKind kind) {
    out.failure = Case::SignedExchange;
    out.exchange = SignedExchangeError{kind, error.transport};
  };
  switch (error.kind) {
    case CollectionErrorKind::Profile:
      // A storage error keeps its detail when it is a profile error; other storage errors are
      // merged into OtherRead.
      if (error.storage.kind == StorageErrorKind::Profile) {
        out.failure = Case::Profile;
        out.profile = error.storage.profile;
      } else {
        out.failure = Case::OtherRead;
      }
      break;
    case CollectionErrorKind::AwaitingConfirmation: out.failure = Case::PreviousReadAwaiting; break;
    case CollectionErrorKind::NoLongerCurrent: out.failure = Case::SavedScanNotCurrent; break;
    case CollectionErrorKind::ReplyMismatch: out.failure = Case::SavedSnapshotDiffers; break;
    case CollectionErrorKind::Busy: exchange(SignedExchangeErrorKind::Busy); break;
    case CollectionErrorKind::Unavailable: exchange(SignedExchangeErrorKind::InvalidLocalState); break;
    case CollectionErrorKind::Closed: exchange(SignedExchangeErrorKind::Stopped); break;
    case CollectionErrorKind::Transport: exchange(SignedExchangeErrorKind::Transport); break;
    case CollectionErrorKind::ReplyRejected: exchange(SignedExchangeErrorKind::InvalidSignedReply); break;
  }
  return out;
}

ContextPendingLoader pending_loader(ProfileHandle& handle) {
  return [&handle]() -> ProfileResult<std::optional<ContextPending>> {
    auto loaded = load_context_pending(handle);
    // Narrows the storage error to its profile part, which is what the loader's result type
    // carries.
    if (!loaded) return Err{loaded.error().profile};
    return std::move(*loaded);
  };
}

Step from_notice(const SnapshotNotice& notice, bool saved_read) {
  // A notice without a retry is final, and its wait is dropped.
  if (!notice.retry) return failed(notice.text);
  // With a wait of 30 seconds this gives RetryChecked 30 when a read is stored and Retry 30 when
  // none is.
  return {ScanOutcome{saved_read ? ScanResult::RetryChecked : ScanResult::Retry, notice.wait_seconds}, notice.text};
}

// A failed preparation or collection: a changed saved read is named as
// such, anything else as the wait or failure it is.
Step exchange_failed(ListingScanParts& parts, const CollectionError& error, std::string_view prefix,
                     const std::optional<std::string>& pending_text) {
  const SnapshotScanError scan_error = scan_error_of(error);
  const SavedReadCheck changed =
      describe_snapshot_request_changed(pending_loader(parts.handle), pending_text, scan_error, prefix);
  switch (changed.kind) {
    case SavedReadCheck::Kind::CheckStatus:
      return {ScanOutcome{ScanResult::RetryChecked, changed.wait_seconds}, changed.text};
    case SavedReadCheck::Kind::Failure:
      return failed(changed.text);
    case SavedReadCheck::Kind::NotApplicable:
      break;
  }
  // A failed preparation passes no pending text and so ends as a plain Retry; a failed collection
  // passes the saved text and ends as RetryChecked.
  return from_notice(describe_snapshot_wait(prefix, scan_error), pending_text.has_value());
}

ContextExchangeParts exchange_parts(ListingScanParts& parts) {
  // The exchange and the clock are dereferenced here, so callers must have found both non-null.
  const ListingScanExchange& x = *parts.exchange;
  return ContextExchangeParts{parts.session, x.service, x.keys, x.issuer, *parts.account.clock, x.random,
                              parts.handle};
}

void progress(ListingScanParts& parts, std::string_view text) {
  // The exchange must be present; the control may be null, and the progress text is then dropped.
  if (parts.exchange->control != nullptr) {
    set_command_progress(*parts.exchange->control, std::string(text), std::nullopt);
  }
}

// The rigs of a held snapshot that is still current: a Review of any of
// them may be made from it.
std::vector<std::string> current_rigs_of(const std::optional<HeldListingSnapshot>& held, const Clock& clock) {
  std::vector<std::string> rigs;
  const auto now = clock.unix_seconds();
  // No held snapshot, an unreadable clock and an outdated snapshot all give an empty list, so the
  // final sentence then names no replaced rig.
  if (!held || !now || !is_snapshot_current(*held, *now, clock.monotonic())) return rigs;
  for (const RigScope& entry : held->scope) rigs.push_back(entry.rig_id);
  return rigs;
}

// "rig 101" or "rigs 101, 102": those of `rigs` the new scope leaves out.
std::string rigs_left_out(const std::vector<std::string>& rigs, const std::vector<RigScope>& scope) {
  std::vector<std::string> out;
  for (const std::string& rig : rigs) {
    if (std::none_of(scope.begin(), scope.end(), [&](const RigScope& entry) { return entry.rig_id == rig; })) {
      out.push_back(rig);
    }
  }
  // The empty string tells the caller that nothing was left out. Held rigs 101 and 102 with a new
  // scope of 102 alone give "rig 101".
  if (out.empty()) return {};
  std::string text = out.size() == 1 ? "rig " : "rigs ";
  for (std::size_t i = 0; i < out.size(); ++i) text += (i == 0 ? "" : ", ") + out[i];
  return text;
}

// The shared API budget's refusal of the collection's reservation: nothing
// was reserved, stored or sent.
bool budget_refusal(const CollectionError& error) {
  // The profile kind is looked at after both outer kinds say that the error is a profile one.
  return error.kind == CollectionErrorKind::Profile && error.storage.kind == StorageErrorKind::Profile &&
         error.storage.profile.kind == ProfileErrorKind::ProviderWait;
}

// The check of a read stored earlier: by status only, never resent.
Step check_earlier_read(ListingScanParts& parts, const ContextPending& record) {
  // The held snapshot goes before the exchange is checked, so it is gone even when the earlier
  // read cannot be settled now.
  parts.session.snapshot.reset();
  if (parts.exchange == nullptr || parts.account.clock == nullptr) return failed(kScanExchangeUnavailableText);
  progress(parts, kScanCheckingEarlierProgress);
  ContextExchangeParts exchange = exchange_parts(parts);
  auto checked = check_context_status(exchange, record);
  if (checked && checked->recorded) return finished(kScanEarlierSavedText);
  // Three ways on: a recorded read is finished, an answer without a record or an unavailable
  // service leads to the local closing, and another error is reported without closing the read.
  const bool retry_later = !checked && checked.error().kind == CollectionErrorKind::Transport &&
                           checked.error().transport.kind == TransportErrorKind::Unavailable;
  if (checked || retry_later) {
    // The service cannot say how the read ended: it is closed here, without
    // an observation, and never sent again.
    auto closed = close_context_read_locally(exchange, record, parts.exchange->nonce_store_path,
                                             parts.exchange->nonce_services);
    if (closed) return finished(kScanEarlierDrainedText);
    // A read was stored before this scan, so a wait is reported as RetryChecked.
    return from_notice(describe_snapshot_wait("", scan_error_of(closed.error())), true);
  }
  return from_notice(describe_snapshot_wait("", scan_error_of(checked.error())), true);
}

// Steps 12 to 19: prepare, collect once, confirm and adopt.
Step gather(ListingScanParts& parts, ContextChallengeInputs inputs) {
  if (parts.exchange == nullptr || parts.account.clock == nullptr) return failed(kScanExchangeUnavailableText);
  const ListingScanExchange& x = *parts.exchange;
  SharedStatusCell& shared = *parts.account.shared_status;
  shared.update([](SharedStatus& s) { s.status_text = std::string(kSnapshotGatheringText); });
  progress(parts, kScanGatheringProgress);

  // The reservation (and its named mutexes) is kept for the collection.
  std::optional<SendReservation> attempt;
  // The two callbacks share the reservation through the variable above: the first fills it, the
  // second records the pending read with it.
  ProviderCollectionParts collection{
      parts.session,
      x.service,
      x.keys,
      x.issuer,
      *parts.account.clock,
      x.random,
      load_context_pending(parts.handle),
      [&]() -> StorageResult<DelegatedMrrRequests> {
        if (!x.credentials) return storage_error(ProfileError{ProfileErrorKind::CredentialsNotConfigured});
        BW_TRY(auto send, reserve_context_collection_send(parts.handle, x.nonce_store_path, x.credentials, x.nonce_services));
        // The callback hands back the requests alone. The reservation moves to the outer variable
        // because it must last until the collection takes it over.
        attempt.emplace(std::move(send.reservation));
        return std::move(send.requests);
      },
      [&](const Saved& saved) -> StorageResult<ContextPending> {
        BW_TRY(auto state, parts.handle.read_profile_snapshot());
        // Without a reservation, or once the session has no client to sign with, nothing is
        // recorded.
        if (!attempt || !parts.session.client) return storage_error(ProfileError{ProfileErrorKind::Binding});
        // Uses the generation read just above, not one remembered from the start of the scan.
        return record_context_pending(parts.handle, state.snapshot.generation, saved, *attempt,
                                      parts.session.client->signer().key());
      }};
  auto prepared = prepare_provider_collection(collection, std::move(inputs));
  if (!prepared) {
    Step step = exchange_failed(parts, prepared.error(), kPreparingPrefix, std::nullopt);
    // Marks a plain Retry that comes from the shared budget, so the caller can tell it from other
    // waits.
    step.outcome.budget_wait = step.outcome.result == ScanResult::Retry && budget_refusal(prepared.error());
    return step;
  }
  // A new read is stored: the snapshot held so far is what it replaces, and
  // the rig detail says it is being gathered.
  const std::vector<std::string> replaced = current_rigs_of(parts.session.snapshot, *parts.account.clock);
  // The rig ids were copied out just before, since this reset would lose them.
  parts.session.snapshot.reset();
  describe_snapshot_scan_progress(shared);

  // Reads the stored request back. Its text is kept so that a later failure can be checked against
  // what the profile holds by then.
  const SavedReadText saved = read_snapshot_context_pending(pending_loader(parts.handle));
  if (saved.failure) return failed(*saved.failure);
  if (!saved.text) return failed(describe_snapshot_request_missing().message);

  // The read is already stored but not collected. It stays pending, and the next scan settles it
  // through the check of earlier reads.
  if (parts.stop.load() || parts.cancel.load()) {
    return {ScanOutcome{ScanResult::RetryChecked, 1}, std::string(kScanStoppedBeforeCollectText)};
  }

  // A missing credential source becomes the same error as in the reserving callback, so both are
  // described alike.
  auto credentials = x.credentials ? read_collection_credentials(parts.handle, x.credentials)
                                   : StorageResult<MrrCredentials>(
                                         storage_error(ProfileError{ProfileErrorKind::CredentialsNotConfigured}));
  if (!credentials) return exchange_failed(parts, CollectionError{CollectionErrorKind::Profile, credentials.error()},
                                           kCollectingPrefix, saved.text);
  ContextExchangeParts exchange = exchange_parts(parts);
  // Dereferencing the reservation relies on a successful preparation having run the reserving
  // callback.
  auto observation = collect_provider_context(exchange, *prepared, std::move(*attempt), *credentials);
  // A moved-from optional still holds an object; the reset destroys it here and not at the end of
  // the function.
  attempt.reset();
  if (!observation) return exchange_failed(parts, observation.error(), kCollectingPrefix, saved.text);

  // The collected observation is discarded. The former snapshot was already dropped, so the
  // session is left without one.
  if (parts.stop.load() || parts.cancel.load()) return finished(kScanAdoptionCancelledText);
  const auto now = parts.account.clock->unix_seconds();
  if (!now) return failed(describe_snapshot_clock_unavailable().message);
  // The scope is copied because the whole observation is moved into the adoption below; the rows
  // are derived before that move for the same reason.
  std::vector<RigScope> scope = observation->scope;
  std::vector<RigDetail> rows = observe_rig_details(parts.account.rig_series, *observation, *now);
  // Has to run before the scope is moved away.
  const std::string dropped = rigs_left_out(replaced, scope);
  adopt_listing_snapshot(parts.session, shared, std::move(*observation), std::move(scope), std::move(rows), *now,
                         parts.account.clock->monotonic());
  // When 101 and 102 were held and the new scope is 102, the longer sentence below names rig 101.
  if (dropped.empty()) return {ScanOutcome{ScanResult::Adopted, 0}, std::string(kSnapshotAdoptedText)};
  // A Review of a rig the replaced snapshot held needs that rig's snapshot again.
  return {ScanOutcome{ScanResult::Adopted, 0}, std::string(kSnapshotAdoptedText) + " It replaced the snapshot of " +
                                                   dropped + ", which a Review of it needs: refresh it again first."};
}

// Steps 2 to 11 decide whether the scan may start; the first that ends it
// gives its outcome and sentence.
Step run_scan(ListingScanParts& parts, const std::vector<std::string>& rig_ids, bool status_only) {
  auto pending = load_context_pending(parts.handle);
  // An unreadable record ends the scan first, because a stored read could otherwise be overlooked
  // and a second one started.
  if (!pending) return failed(kScanHistoryAttentionText);
  if (!parts.session.client) return failed(kScanSignInText);
  // A stored read takes precedence: the requested rigs are not looked at, and this scan starts no
  // new read.
  if (*pending) return check_earlier_read(parts, **pending);
  // A status check ends here, before the steps that could store or send something.
  if (status_only) return finished(kScanNothingAwaitingText);

  ExactRigScope checked = check_exact_rig_scope(parts.account, rig_ids);
  // The refusal names what holds the rig back, not the rule alone.
  if (!checked.scope)
    return failed(scope_refusal_text(checked.refusal, checked.rig_id) + " " + std::string(kScanNothingSentText));
  std::optional<std::vector<RigScope>>& scope = checked.scope;
  const auto& verification = parts.account.verified_context;
  if (!verification) return failed(kScanVerificationRequiredText);
  auto state = parts.handle.read_profile_snapshot();
  if (!state) return failed(kScanProfileAttentionText);
  const std::optional<std::string>& account = state->snapshot.account_id;
  // The open profile must belong to the account that was verified; a profile without an account is
  // refused in the same way.
  if (!account || *account != verification->account_id) return failed(kScanSameAccountText);
  // The scope is moved out here and must not be used afterwards.
  auto inputs = new_context_challenge_inputs(verification->account_id, verification->grant_id,
                                             verification->provider_userid, std::move(*scope));
  if (!inputs) return failed(kScanScopeInvalidText);
  return gather(parts, std::move(*inputs));
}

}  // namespace

ScanOutcome scan_listing_snapshots(ListingScanParts& parts, const std::vector<std::string>& rig_ids,
                                   bool status_only) {
  // A scan stopped before it began leaves the status text, the snapshot and the pending flag
  // untouched.
  if (parts.stop.load() || parts.cancel.load()) return ScanOutcome{ScanResult::Failed, 0};
  const Step step = run_scan(parts, rig_ids, status_only);
  SharedStatusCell& shared = *parts.account.shared_status;
  shared.update([&](SharedStatus& s) {
    s.status_text = step.text;
    // The rig detail said the scan was gathering; once it ends it says how.
    if (s.observation_message == kSnapshotGatheringText) s.observation_message = step.text;
  });

  // The pending-read flag follows the profile after every scan.
  auto pending = load_context_pending(parts.handle);
  // Without a readable record the pending flag cannot be set, so this overrides the step: even an
  // adopted snapshot is dropped and the scan counts as failed.
  if (!pending) {
    parts.session.snapshot.reset();
    shared.update([](SharedStatus& s) { s.status_text = std::string(kScanEndFailedText); });
    return ScanOutcome{ScanResult::Failed, 0};
  }
  // True when the scan left a read stored, for example after a stop between storing and
  // collecting.
  set_pending_read(parts.session, account_context_of(parts.account), pending->has_value());
  return step.outcome;
}

}  // namespace bw
