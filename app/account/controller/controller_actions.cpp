/*
 * Carries out an owner's request to acquire, renew, stop or check a rig's controller lease and
 * reduces the outcome to one sentence. Lease changes look for an open operation on the rig, save
 * the signed request, send those saved bytes under the client's exchange lock and reconcile before
 * reporting success. The live controllers and stale rig IDs in the account state record local
 * control: a change takes the live entry out before sending, and a verified, unexpired acquire or
 * renewal puts one in. A check reconciles a saved operation and leaves both records alone.
 */
#include "app/account/controller/controller_actions.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/account/controller/controller_exchange.h"
#include "app/account/controller/rig_readiness.h"
#include "app/common/command_progress.h"
#include "core/controller/lease_request.h"
#include "core/premium/keyed_entry.h"
#include "platform/time/local_time_texts.h"
#include "profile/automation/tables/automation_records.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/controller/controller_operations.h"

namespace bw {
namespace {

Err<ControllerActionError> action_error(ControllerActionErrorKind kind) { return Err{ControllerActionError{kind}}; }

// The view borrows the reply's bytes, so the reply must outlive every use of it.
std::string_view body_text(const ServiceReplyBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The acquire or renew request a saved mutation holds, in the form its
// reply is checked against.
std::optional<PreparedLeaseRequest> lease_request_of(const SavedMutation& saved) {
  // Releases are turned away because their replies are checked against a PreparedRelease instead.
  // A request that does not decode or has no proof ID gives nullopt too, which the sender reports
  // as Invalid.
  auto original = decode_saved_controller_request(saved);
  if (!original || original->operation == LeaseOperation::Release || !original->payload.proof_id) return std::nullopt;
  PreparedLeaseRequest request;
  // The body is the saved text itself, not a new encoding. Installation, account and grant come
  // from the saved record, and the other fields from the decoded request.
  request.body = SecretText(saved.body);
  request.installation_id = saved.installation_id;
  request.session_id = original->session_id;
  request.request_id = original->request_id;
  request.account_id = saved.account_id;
  request.grant_id = saved.grant_id;
  request.rig_id = original->payload.rig_id;
  request.proof_id = *original->payload.proof_id;
  request.expected_generation = original->payload.expected_generation;
  request.activation_epoch = original->activation_epoch;
  request.issued_at = original->issued_at;
  request.operation = original->operation;
  return request;
}

VerifiedLease verified_lease_of(const LeaseReply& lease) {
  VerifiedLease v;
  v.installation_id = lease.installation_id;
  v.session_id = lease.session_id;
  v.account_id = lease.account_id;
  v.grant_id = lease.grant_id;
  v.rig_id = lease.rig_id;
  v.proof_id = lease.proof_id;
  v.generation = lease.generation;
  v.activation_epoch = lease.activation_epoch;
  v.authority_until = lease.authority_until;
  v.operation = lease.operation;
  return v;
}

// Ties a saved request to the client's present session. Both senders call it inside the exchange
// lock and before posting, so a request saved under another session, activation epoch or account
// is not sent through this client.
bool matches_session(const SignedServiceClient& client, const Original& original, const SavedMutation& saved) {
  const SignedServiceSession& session = client.session();
  return original.session_id == session.session_id && original.activation_epoch == session.activation_epoch &&
         saved.account_id == session.account;
}

void set_rig_control_message(AccountState& account, std::string text) {
  account.shared_status->update([&](SharedStatus& s) { s.rig_control_message = std::move(text); });
}

// The rig's row of the account view, added when the view has none yet.
template <class Change>
void change_rig_row(AccountState& account, const std::string& rig_id, Change change) {
  // Finding, adding and changing the row happen in one update, so no reader sees a new row that
  // holds only its rig ID.
  account.shared_status->update([&](SharedStatus& s) {
    auto row = std::find_if(s.account_rig_rows.begin(), s.account_rig_rows.end(),
                            [&](const AccountRigRow& r) { return r.rig_id == rig_id; });
    if (row == s.account_rig_rows.end()) {
      AccountRigRow added;
      added.rig_id = rig_id;
      s.account_rig_rows.push_back(std::move(added));
      // The append can move the vector's storage, so the iterator is taken again instead of
      // reusing the old one.
      row = std::prev(s.account_rig_rows.end());
    }
    change(*row);
  });
}

// Whether an open operation's saved request is for this rig; one that no
// longer reads counts as this rig's, so nothing is sent past it.
bool is_for_rig(const PendingControllerOperation& operation, const std::string& rig_id) {
  // A match on either the record's own rig ID or the one inside the saved request is enough to
  // block the rig.
  if (operation.rig_id == rig_id) return true;
  auto saved_rig = saved_request_rig_id(operation.mutation);
  return !saved_rig || *saved_rig == rig_id;
}

// LoadFailed is kept apart from None so that unreadable history blocks sending instead of passing
// for an empty list.
enum class PendingForRig : std::uint8_t { None, Exists, LoadFailed };
PendingForRig pending_for_rig(ProfileHandle& handle, const std::string& rig_id) {
  auto pending = load_pending_controller_operations(handle);
  if (!pending) return PendingForRig::LoadFailed;
  for (const PendingControllerOperation& operation : *pending) {
    if (is_for_rig(operation, rig_id)) return PendingForRig::Exists;
  }
  return PendingForRig::None;
}

void controller_progress(const ActionStop& stop, const char* text) {
  set_command_progress(stop.control, text, std::nullopt);
}

// Acquire and Renew up to the lease's installation; the sentence to store.
std::string change_lease(AccountState& account, ProfileHandle& handle, ControllerActionKind action,
                         const std::string& rig_id, std::uint64_t expected_generation, const ActionStop& stop,
                         RandomSource& random) {
  refresh_rig_readiness(account);
  switch (pending_for_rig(handle, rig_id)) {
    case PendingForRig::LoadFailed:
      return "Saved controller history needs attention.";
    case PendingForRig::Exists:
      return "Check this rig's pending operation in Activity before changing control.";
    case PendingForRig::None:
      break;
  }
  auto first_read = handle.read_profile_snapshot();
  if (!first_read) return "Saved profile needs attention.";
  // This first read supplies the generation for the prepare step. The second read below supplies
  // only the account ID and does not replace it.
  const std::uint64_t store_generation = first_read->snapshot.generation;
  if (stop.raised()) return "Controller change cancelled before sending.";
  // The client dereference below depends on this check.
  if (!is_session_connected(account)) return "Verify the account connection before changing rig control.";
  SignedServiceClient& client = *account.client;
  const std::optional<std::uint64_t> now = account.clock->unix_seconds();
  if (!now) return "Local time could not be verified.";
  const VerifiedRigContext* context = find_fresh_verified_context(account, rig_id, *now);
  if (context == nullptr) return "Verify and confirm this rig again for a fresh ownership observation.";
  auto second_read = handle.read_profile_snapshot();
  if (!second_read) return "Saved profile needs attention.";
  // The request will be saved in this profile, so the profile's account must be the one the rig
  // context was verified for.
  if (second_read->snapshot.account_id != context->account_id) {
    return "Sign in to the same verified account before changing control.";
  }
  const auto entry = std::find_if(context->rigs.begin(), context->rigs.end(),
                                  [&](const VerifiedRigEntry& e) { return e.rig_id == rig_id; });
  const auto live = account.live_controllers.find(rig_id);
  if (action == ControllerActionKind::Renew) {
    if (live == account.live_controllers.end()) {
      return "This app has no live controller to renew. Verify the rig before acquiring it.";
    }
    const LeaseReply& lease = live->second.lease;
    // A renewal needs the live lease to be the one the owner saw and to belong to the verified
    // context. If the owner pressed at generation 7 and the live lease is now at 8, the renewal is
    // refused.
    if (lease.generation != expected_generation || lease.account_id != context->account_id ||
        lease.grant_id != context->grant_id || lease.session_id != context->session_id ||
        lease.activation_epoch != context->activation_epoch) {
      return "The controller or verified rig context changed. Refresh its status.";
    }
  } else if (live != account.live_controllers.end() || entry == context->rigs.end() ||
             entry->generation != expected_generation || entry->controller_state > 1 || entry->not_before > *now) {
    // Acquire needs the reverse of Renew: no live lease here, and a verified entry at the expected
    // generation with a state of at most 1. A not_before equal to the current second is already
    // accepted.
    return "This rig's controller is held, draining or changed. Refresh its verified status.";
  }
  const std::string* proof = lookup_keyed_entry(context->proof_rig_ids, context->proof_ids, rig_id);
  auto payload = make_lease_inputs(context->account_id, context->grant_id, rig_id, proof ? *proof : std::string(),
                                   expected_generation);
  if (!payload) return "The verified controller context is invalid.";

  // From here the rig is stale: a renewal drops the current lease locally
  // before it is sent.
  if (live != account.live_controllers.end()) account.live_controllers.erase(live);
  // The mark is removed only at the successful end, so each early return below leaves the rig
  // stale and without a live controller here.
  account.stale_rig_ids.insert(rig_id);
  controller_progress(stop, "Saving and applying the exact controller request…");
  const LeaseOperation operation =
      action == ControllerActionKind::Renew ? LeaseOperation::Renew : LeaseOperation::Acquire;
  auto saved = prepare_controller_lease_request(handle, client, store_generation, operation, *payload, random);
  if (!saved) return "Controller request could not be prepared. No control was enabled; check Activity.";
  // The request is already saved at this point. It stays pending and makes pending_for_rig refuse
  // further changes to this rig until it is resolved.
  if (stop.raised()) return "Controller change cancelled. Its exact saved request remains pending in Activity.";
  auto lease = send_saved_controller_request(handle, client, *saved, random);
  if (!lease) return "Controller outcome is not verified. Its exact request remains pending in Activity.";
  // The lease has been granted and reconciled by now, so a late cancel can only skip the local
  // installation.
  if (stop.raised()) {
    return "Stopped locally after cancellation. The server may retain its bounded lease; automatic pricing remains "
           "off.";
  }
  // The clock is read again because the exchange took time. A lease that expires in this very
  // second already counts as expired.
  const std::optional<std::uint64_t> installed_at = account.clock->unix_seconds();
  if (!installed_at || *installed_at >= lease->expires_at) {
    return "Controller expired before completion. No control was enabled.";
  }
  // The row is filled before the lease is moved into the controller below, as the moved-from reply
  // must not be read afterwards.
  change_rig_row(account, rig_id, [&](AccountRigRow& row) {
    row.holder_session = lease->session_id;
    row.generation = lease->generation;
    row.lease_end = lease_end_of(*lease);
    row.controller_state = 1;
  });
  // Local control lasts until the lease's end or the cap, whichever comes first: installed at 880
  // with an end of 1000 gives 120 s, while an end of 1500 gives 300 s.
  const std::uint64_t trusted = std::min(lease_end_of(*lease) - *installed_at, kLocalLeaseTrustSeconds);
  LiveController controller;
  controller.lease = std::move(*lease);
  // The deadline is on the monotonic clock, so setting the wall clock back does not lengthen local
  // control.
  controller.local_deadline = account.clock->monotonic() + std::chrono::seconds(trusted);
  account.live_controllers.insert_or_assign(rig_id, std::move(controller));
  account.stale_rig_ids.erase(rig_id);
  // A renewal changes only how long this app controls the rig: the owner is
  // told until when, or the row would read as it did before the press.
  if (action == ControllerActionKind::Renew) {
    // The time shown is the end of local control, which can come before the server lease's own end
    // because of the cap.
    return "Rig " + rig_id + ": controller renewed until " + format_local_datetime(*installed_at + trusted) +
           ". Automatic pricing is not enabled by this operation.";
  }
  return "Rig " + rig_id + ": controller verified. Automatic pricing is not enabled by this operation.";
}

// Works in the opposite order to change_lease: local control is removed before the checks that can
// fail, so once the lease matches, each later return leaves the rig stopped here. Those returns
// differ in what is known about the server's side.
std::string stop_lease(AccountState& account, ProfileHandle& handle, const std::string& rig_id,
                       std::uint64_t expected_generation, const ActionStop& stop, RandomSource& random) {
  refresh_rig_readiness(account);
  const auto live = account.live_controllers.find(rig_id);
  // The generation test keeps a stop pressed for an earlier lease from ending a newer one.
  if (live == account.live_controllers.end() || live->second.lease.generation != expected_generation) {
    return "This controller changed or expired. Refresh its verified status.";
  }
  // Stopped locally from here on, whatever becomes of the release.
  const LeaseReply removed = std::move(live->second.lease);
  // The reply was moved out first, because erasing destroys the entry and the release is built
  // from that lease.
  account.live_controllers.erase(live);
  account.stale_rig_ids.insert(rig_id);
  refresh_rig_readiness(account);
  controller_progress(stop, "Stopping this rig's controller…");
  // An open operation holds back only the release, since the local stop has already happened.
  switch (pending_for_rig(handle, rig_id)) {
    case PendingForRig::LoadFailed:
      return "Stopped locally. Saved history needs attention; server release is not confirmed.";
    case PendingForRig::Exists:
      return "Stopped locally. Check this rig's pending operation in Activity; no replacement release was sent.";
    case PendingForRig::None:
      break;
  }
  auto state = handle.read_profile_snapshot();
  if (!state) return "Stopped locally. Saved profile needs attention; server release is not confirmed.";
  // The client is tested this late because stopping locally needs no connection.
  if (!account.client) return "Stopped locally. Server release is not confirmed; its previous lease may remain until expiry.";
  SignedServiceClient& client = *account.client;
  // Shared by the failures from the clock reading to the journal write, all of which come before
  // anything is sent.
  constexpr const char* kNotSaved = "Stopped locally. Release could not be saved; server control is not confirmed stopped.";
  const std::optional<std::uint64_t> now = account.clock->unix_seconds();
  if (!now) return kNotSaved;
  auto release = sign_controller_release(client.signer(), *now, verified_lease_of(removed), random);
  if (!release) return kNotSaved;
  auto saved = build_release_saved_mutation(*release);
  if (!saved) return kNotSaved;
  // The release must be in the journal before it is posted. Otherwise a lost reply would leave no
  // pending entry for the owner to check.
  if (!record_controller_intent(handle, state->snapshot.generation, *saved)) return kNotSaved;
  if (stop.raised()) return "Stopped locally. The saved release remains pending in Activity.";
  auto outcome = send_saved_controller_request(handle, client, *saved, *release, random);
  if (!outcome) return "Stopped locally. Server release is pending verification in Activity.";
  // The row now shows no holder, but the lease end is the authority time from the outcome, not the
  // present. The rig also stays in the stale set after a verified release.
  change_rig_row(account, rig_id, [&](AccountRigRow& row) {
    row.holder_session.reset();
    row.generation = outcome->generation;
    row.lease_end = outcome->authority_until;
    row.controller_state = 0;
  });
  return "Rig " + rig_id + ": server release verified. Earlier authority and unresolved writes still require their "
                           "normal drain.";
}

std::string check_pending(AccountState& account, ProfileHandle& handle, const std::string& rig_id,
                          const std::string& request_id, const ActionStop& stop, RandomSource& random) {
  if (stop.raised()) return "Check cancelled before sending. The pending operation is retained.";
  auto pending = load_pending_controller_operations(handle);
  if (!pending) return "Saved operations need attention. Nothing was reset or resent.";
  // Both IDs must match. An entry whose saved request does not read is skipped, unlike in
  // is_for_rig, because it cannot be shown to be the operation the owner chose.
  const auto found = std::find_if(pending->begin(), pending->end(), [&](const PendingControllerOperation& op) {
    auto saved_rig = saved_request_rig_id(op.mutation);
    auto saved_request = saved_request_request_id(op.mutation);
    return saved_rig && saved_request && *saved_rig == rig_id && *saved_request == request_id;
  });
  if (found == pending->end()) return "This pending operation changed or was already resolved. Refresh the list.";
  // The account the window shows is the session's; a broken shared-status
  // lock counts as a different one.
  if (!account.client || account.shared_status->poisoned() ||
      account.client->session().account != found->mutation.account_id) {
    return "Sign in to the same Velmorant account before checking this operation.";
  }
  controller_progress(stop, "Checking the exact saved controller operation…");
  // Only the saved history is settled here. Even if the server recorded an acquire, the rig gets
  // no live controller from this call.
  auto checked = reconcile_controller_operation(handle, *account.client, found->mutation, false, random);
  if (!checked) {
    return "The outcome could not be verified. The exact operation remains pending; try checking again when "
           "connected.";
  }
  // The result has three cases: an error leaves the outcome unknown, true means the request did
  // not apply and is closed, and false means the server recorded it.
  if (*checked) {
    return "Rig " + rig_id +
           ": the previous controller request did not apply and is now safely closed. Automatic pricing was not "
           "enabled.";
  }
  return "Rig " + rig_id +
         ": the previous controller request was recorded by the server. Its history is saved; automatic pricing was "
         "not enabled.";
}

}  // namespace

// Both flags are read anew on each call, so the actions ask again between steps. A stop raised
// during a step is noticed at the next test, not in the middle of an exchange.
bool ActionStop::raised() const { return is_stop_requested(control) || cancel.load(); }

ControllerActionResult<LeaseReply> send_saved_controller_request(ProfileHandle& handle, SignedServiceClient& client,
                                                                 const SavedMutation& saved, RandomSource& random) {
  // An operation that is no longer pending in the journal is turned away before anything is
  // posted.
  BW_TRY_STATUS(confirm_controller_operation_pending(handle, saved));
  auto state = handle.read_profile_snapshot();
  if (!state) return Err{ControllerActionError{ControllerActionErrorKind::Profile, state.error()}};
  if (state->snapshot.account_id != saved.account_id) return action_error(ControllerActionErrorKind::Invalid);
  const std::optional<PreparedLeaseRequest> request = lease_request_of(saved);
  if (!request) return action_error(ControllerActionErrorKind::Invalid);
  // lease_request_of has already decoded this same mutation, which is why the exchange
  // dereferences the result without another test.
  auto original = decode_saved_controller_request(saved);
  const auto exchange = [&]() -> ControllerActionResult<LeaseReply> {
    if (!matches_session(client, *original, saved)) {
      return controller_exchange_error(SignedExchangeErrorKind::InvalidLocalState);
    }
    BW_TRY_AS(controller_transport_error, auto reply,
              client.service().post_controller_lease(saved.body, request->operation));
    // Read after the reply has arrived, so its times are judged at arrival and not at sending.
    const std::optional<std::uint64_t> now = client.clock().unix_seconds();
    if (!now) return controller_exchange_error(SignedExchangeErrorKind::InvalidLocalState);
    // The client can be closed while the post is under way. Its reply is then dropped, and the
    // operation stays unreconciled by this call.
    if (client.is_closed()) return controller_exchange_error(SignedExchangeErrorKind::Stopped);
    // Verification against the request, keys, issuer and time comes before the fields are read, so
    // an unverified reply never becomes a LeaseReply.
    if (!verify_lease_reply(body_text(reply), *request, client.trusted_keys(), client.issuer(), *now)) {
      return controller_exchange_error(SignedExchangeErrorKind::InvalidSignedReply);
    }
    auto lease = read_lease_reply(body_text(reply));
    if (!lease) return controller_exchange_error(SignedExchangeErrorKind::InvalidSignedReply);
    return std::move(*lease);
  };
  // With true, a closed client answers Stopped before posting. The lock covers only the exchange
  // and is no longer held when the reconciliation starts.
  BW_TRY(auto sent, with_exchange_lock(client, true, exchange));
  // A verified reply alone is not enough: if reconciliation fails, the caller gets an error and
  // installs no lease.
  BW_TRY_STATUS(reconcile_controller_operation(handle, client, saved, true, random));
  if (client.is_closed()) return controller_exchange_error(SignedExchangeErrorKind::Stopped);
  const std::optional<std::uint64_t> now = client.clock().unix_seconds();
  if (!now) return action_error(ControllerActionErrorKind::Invalid);
  // Reconciliation takes time too, so expiry is tested with a new reading. At 1000, a lease that
  // expires at 1000 is refused.
  if (*now >= sent.expires_at) return action_error(ControllerActionErrorKind::Expired);
  return sent;
}

ControllerActionResult<ReleaseOutcome> send_saved_controller_request(ProfileHandle& handle,
                                                                     SignedServiceClient& client,
                                                                     const SavedMutation& saved,
                                                                     const PreparedRelease& release,
                                                                     RandomSource& random) {
  BW_TRY_STATUS(confirm_controller_operation_pending(handle, saved));
  auto original = decode_saved_controller_request(saved);
  // An acquire or renew request is refused here, so it cannot be posted as a release.
  if (!original || original->operation != LeaseOperation::Release)
    return action_error(ControllerActionErrorKind::Invalid);
  const auto exchange = [&]() -> ControllerActionResult<ReleaseOutcome> {
    if (!matches_session(client, *original, saved)) {
      return controller_exchange_error(SignedExchangeErrorKind::InvalidLocalState);
    }
    BW_TRY_AS(controller_transport_error, auto reply, client.service().post_controller_release(saved.body));
    const std::optional<std::uint64_t> now = client.clock().unix_seconds();
    if (!now) return controller_exchange_error(SignedExchangeErrorKind::InvalidLocalState);
    // One call both verifies and reads the reply, using the release the caller signed, so no
    // separate parse follows as it does for a lease.
    auto outcome = verify_release_reply(body_text(reply), release, client.trusted_keys(), client.issuer(), *now);
    if (!outcome) return controller_exchange_error(SignedExchangeErrorKind::InvalidSignedReply);
    return std::move(*outcome);
  };
  // With false, a closed client does not stop the exchange, so a release can still go out after
  // closing. A busy or broken lock still does.
  BW_TRY(auto sent, with_exchange_lock(client, false, exchange));
  // The outcome is returned only after reconciliation succeeds. Until then stop_lease reports the
  // release as pending and leaves the rig's row unchanged.
  BW_TRY_STATUS(reconcile_controller_operation(handle, client, saved, true, random));
  return sent;
}

void handle_controller_action(AccountState& account, ProfileHandle& handle, ControllerActionKind action,
                              const std::string& rig_id, std::uint64_t expected_generation, const ActionStop& stop,
                              RandomSource& random) {
  // Every kind other than Stop goes to change_lease, which treats anything but Renew as an
  // acquire.
  std::string sentence = action == ControllerActionKind::Stop
                             ? stop_lease(account, handle, rig_id, expected_generation, stop, random)
                             : change_lease(account, handle, action, rig_id, expected_generation, stop, random);
  // Written once, after the action has returned, so early refusals and failures reach the owner
  // the same way as success.
  set_rig_control_message(account, std::move(sentence));
}

void check_pending_controller_operation(AccountState& account, ProfileHandle& handle, const std::string& rig_id,
                                        const std::string& request_id, const ActionStop& stop,
                                        RandomSource& random) {
  set_rig_control_message(account, check_pending(account, handle, rig_id, request_id, stop, random));
}

}  // namespace bw
