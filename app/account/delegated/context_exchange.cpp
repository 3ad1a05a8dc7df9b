#include "app/account/delegated/context_exchange.h"

#include <utility>

#include "core/util/byte_text.h"
#include "profile/operations/context/context_operations.h"
#include "profile/operations/send_pacing/listing_update_send.h"
#include "profile/side_records/context_completed.h"

namespace bw {
namespace {

Err<CollectionError> profile_failure(StorageError error) {
  return Err{CollectionError{CollectionErrorKind::Profile, error}};
}

bool is_final(ContextStatusKind kind) {
  return kind == ContextStatusKind::Observed || kind == ContextStatusKind::Failed;
}

std::uint64_t requested_delay(const CollectionError& error) {
  if (error.kind != CollectionErrorKind::Transport || error.transport.kind != TransportErrorKind::Unavailable) return 0;
  return error.transport.retry_after_seconds;
}

}  // namespace

Result<ContextStatusCheck, CollectionError> check_context_status(ContextExchangeParts& parts,
                                                                 const ContextPending& record) {
  if (!parts.session.client) return collection_error(CollectionErrorKind::Closed);
  auto saved = decode_saved_context_collect(record.stored, parts.session.client->signer().public_key(),
                                            parts.issuer);
  if (!saved) return collection_error(CollectionErrorKind::ReplyMismatch);

  const auto exchange_status = [&]() -> Result<VerifiedContextStatus, CollectionError> {
    const InstallationSigner& signer = parts.session.client->signer();
    const auto now = parts.clock.unix_seconds();
    if (!now) return collection_error(CollectionErrorKind::Unavailable);
    auto request = sign_context_status_request(signer, *now, *saved, parts.issuer, parts.random);
    if (!request) return collection_error(CollectionErrorKind::Unavailable);
    auto reply = parts.service.post_context_status(request->body.view());
    if (!reply) return Err{CollectionError{CollectionErrorKind::Transport, {}, reply.error()}};
    const auto again = parts.clock.unix_seconds();
    if (!again) return collection_error(CollectionErrorKind::Unavailable);
    auto status =
        verify_context_status_reply(std::move(*request), text_of_bytes(*reply), parts.keys, *again, parts.issuer);
    if (!status) return collection_error(CollectionErrorKind::ReplyRejected);
    return std::move(*status);
  };
  BW_TRY(auto verified, under_exchange_lock<VerifiedContextStatus>(parts.session, exchange_status));

  ContextStatusCheck check;
  if (!is_final(verified.outcome.kind)) {
    check.outcome = std::move(verified.outcome);
    return check;
  }
  BW_TRY_AS(profile_failure, auto state, parts.handle.read_profile_snapshot());
  const auto now = parts.clock.unix_seconds();
  if (!now) return collection_error(CollectionErrorKind::ReplyMismatch);
  if (!parts.session.client) return collection_error(CollectionErrorKind::Closed);
  BW_TRY_STATUS_AS(profile_failure, record_context_receipt(parts.handle, state.snapshot.generation, record, verified,
                                                           *now, parts.session.client->signer().key()));
  check.recorded = true;
  check.outcome = std::move(verified.outcome);
  return check;
}

Result<ProfileState, CollectionError> close_context_read_locally(ContextExchangeParts& parts,
                                                                 const ContextPending& record,
                                                                 std::string_view nonce_store_path,
                                                                 const NonceStoreServices& services) {
  BW_TRY_AS(profile_failure, auto state, parts.handle.read_profile_snapshot());
  const auto now = parts.clock.unix_seconds();
  if (!now) return collection_error(CollectionErrorKind::ReplyMismatch);
  if (!parts.session.client) return collection_error(CollectionErrorKind::Closed);
  BW_TRY_AS(profile_failure, auto closed,
            complete_provider_context(parts.handle, state.snapshot.generation, record, nonce_store_path,
                                      ContextRetirement::StatusUnavailable, *now, parts.session.client->signer().key(),
                                      finish_keyed_attempt, services));
  return closed;
}

Result<ObservationReply, CollectionError> collect_provider_context(ContextExchangeParts& parts,
                                                                   const PreparedCollection& prepared,
                                                                   SendReservation attempt,
                                                                   const MrrCredentials& selected) {
  BW_TRY_STATUS_AS(profile_failure, matches_stored_context_pending(parts.handle, prepared.record));
  Result<ObservationReply, CollectionError> collected = collection_error(CollectionErrorKind::Unavailable);
  {
    // The named mutexes of the claimed send stay held for the whole exchange.
    BW_TRY_STATUS_AS(profile_failure,
                     claim_context_dispatch(parts.handle, prepared.record, std::move(attempt), selected));
    collected = under_exchange_lock<ObservationReply>(parts.session, [&]() -> Result<ObservationReply, CollectionError> {
      const InstallationSigner& signer = parts.session.client->signer();
      const auto now = parts.clock.unix_seconds();
      if (!now || !saved_collect_is_current(prepared.request, signer, *now, parts.issuer)) {
        return collection_error(CollectionErrorKind::Unavailable);
      }
      auto reply = parts.service.post_context_collect(prepared.request.body.view());
      if (!reply) return Err{CollectionError{CollectionErrorKind::Transport, {}, reply.error()}};
      const auto again = parts.clock.unix_seconds();
      if (!again) return collection_error(CollectionErrorKind::Unavailable);
      auto observation =
          decode_observation_reply(prepared.request, text_of_bytes(*reply), parts.keys, *again, parts.issuer);
      if (!observation) return collection_error(CollectionErrorKind::ReplyRejected);
      return std::move(*observation);
    });
  }
  if (!collected) {
    // The service's wait applies to every send of the key. The locks of the
    // claim are released by now; a back-off that cannot be recorded leaves
    // the failure as it was.
    if (const std::uint64_t delay = requested_delay(collected.error()); delay > 0) {
      (void)record_send_backoff(parts.handle, delay);
    }
    return collected;
  }

  // Confirmed by status, never by a second collect.
  BW_TRY(auto confirmed, check_context_status(parts, prepared.record));
  if (!confirmed.recorded || confirmed.outcome.kind != ContextStatusKind::Observed) {
    return collection_error(CollectionErrorKind::AwaitingConfirmation);
  }
  const ObservationReply& status_view = confirmed.outcome.context_reply;
  const auto now = parts.clock.unix_seconds();
  if (!now) return collection_error(CollectionErrorKind::ReplyMismatch);
  const auto current = [&](const ObservationReply& o) {
    return *now + kContextReplyIssueTolerance >= o.issued_at && *now < o.expires_at;
  };
  if (!current(*collected) || !current(status_view)) return collection_error(CollectionErrorKind::NoLongerCurrent);
  if (!(collected->context == status_view.context)) return collection_error(CollectionErrorKind::ReplyMismatch);
  return collected;
}

}  // namespace bw
